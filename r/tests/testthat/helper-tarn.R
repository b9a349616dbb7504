# Where the tests find the project (its example data and shared test cases), the library
# and the tarn program: CTest passes TARN_SOURCE_DIR, TARN_LIBRARY and TARN_EXE.

source_dir <- function() {
  d <- Sys.getenv("TARN_SOURCE_DIR")
  if (!nzchar(d) || !file.exists(file.path(d, "include", "tarn.h")))
    skip("TARN_SOURCE_DIR does not name the Tarn project")
  d
}
small_dir <- function() file.path(source_dir(), "examples", "small")
small_toml <- function() file.path(small_dir(), "tarn.toml")

need_library <- function() {
  if (!tarn_library_found()) skip("libtarn or its run layer libtarn_run was not found (set TARN_LIBRARY)")
}

program <- function() {
  exe <- Sys.getenv("TARN_EXE")
  if (!nzchar(exe) || !file.exists(exe)) skip("the tarn program was not found (set TARN_EXE)")
  exe
}

run_program <- function(...) {
  out <- suppressWarnings(system2(program(), c(...), stdout = TRUE, stderr = TRUE))
  list(code = if (is.null(attr(out, "status"))) 0L else attr(out, "status"), text = paste(out, collapse = "\n"))
}

# The "Setting ..." messages of a run's log: what the library was given.  The program lets
# the library write into a work folder beside the output folder (.NAME.tarn-run-PID) and
# moves the files in at the end; its output path is given as the output folder's.
setting_lines <- function(log_file) {
  lines <- grep("^Setting ", readLines(log_file, warn = FALSE), value = TRUE)
  sub("/\\.([^/]+)\\.tarn-run-[0-9]+$", "/\\1", lines)
}

scratch <- function() {
  d <- tempfile("tarn-test-")
  dir.create(d)
  d
}

# The small example run once by the tarn program: its output folder.
program_small <- local({
  out <- NULL
  function() {
    if (is.null(out)) {
      out <<- file.path(scratch(), "program")
      r <- run_program("run", small_toml(), "-o", out, "-q")
      if (r$code != 0) stop(r$text)
    }
    out
  }
})
