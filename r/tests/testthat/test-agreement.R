# The package and the tarn program hand a configuration to the library in the same way:
# the same keys, setters, values and program defaults.  Both run the same files and the
# "Setting ..." lines the library logs are compared.

cases_dir <- function() file.path(source_dir(), "tests", "testdata", "settings")

program_keys <- function() {
  probe <- file.path(scratch(), "probe.toml")
  writeLines(c("[zz_probe]", unlist(lapply(names(tarn_keys()), function(s) c(sprintf("[%s]", s), "zz_probe = 0")))),
             probe)
  r <- run_program("check", probe)
  expect_equal(r$code, 2L)
  sections <- strsplit(sub(".*unknown section \\[zz_probe\\] \\(sections: ([^)]*)\\).*", "\\1", r$text), ", ")[[1]]
  keys <- lapply(sections, function(s) {
    pattern <- sprintf(".*\\[%s\\] zz_probe: unknown key \\(known in \\[%s\\]: ([^)]*)\\).*", s, s)
    if (grepl(pattern, r$text)) strsplit(sub(pattern, "\\1", r$text), ", ")[[1]] else character()
  })
  setNames(keys, sections)
}

test_that("the package knows exactly the program's keys", {
  need_library()
  host <- program_keys()
  expect_identical(tarn_keys(), host)
  # The shared case of every key holds them all (the layer reads it, values as given).
  every <- tarn_config(file.path(cases_dir(), "every_key.toml"), out_dir = scratch())
  lines <- readLines(file.path(cases_dir(), "every_key.toml"))
  section <- ""
  given <- list()
  for (l in sub("#.*$", "", lines)) {
    if (grepl("^\\[[a-z_]+\\]\\s*$", l)) section <- sub("^\\[([a-z_]+)\\].*", "\\1", l)
    else if (grepl("^[a-z_0-9]+\\s*=", l)) given[[section]] <- c(given[[section]], sub("\\s*=.*", "", l))
  }
  sorted <- function(keys) lapply(keys[order(names(keys))], sort)
  expect_identical(sorted(given), sorted(host))
  expect_true(all(nzchar(unlist(every$values))))
})

test_that("the library receives the same settings as from the program", {
  need_library()
  for (case in Sys.glob(file.path(cases_dir(), "*.toml"))) {
    out <- file.path(scratch(), "out")
    r <- run_program("run", case, "-o", out, "-q")
    expect_equal(r$code, 0L, info = r$text)
    expected <- setting_lines(file.path(out, "tarn.log"))
    res <- tarn_run(case, out_dir = out, quiet = TRUE)
    # The order of the setter calls does not matter: each stores its own field.
    expect_identical(sort(setting_lines(res$log_file)), sort(expected), info = case)
  }
})
