# Finding libtarn and running it.

.tarn_state <- new.env(parent = emptyenv())

.input_files <- c("HIV.csv", "HIV_CD4_1.csv", "HIV_CD4_2.csv", "HIV_CD4_3.csv", "HIV_CD4_4.csv",
                  "HIVAIDS.csv", "AIDS.csv", "Inf.csv", "Dead.csv", "Dead_Und.csv", "Emig.csv")
.result_files <- c(main = "Result_main.csv", params = "Param_BS.csv", bootstrap = "Result_BS.csv",
                   ci = "Result_CI.csv", ci_by_run = "Result_main_ConfIntervals.csv")
.london_files <- c("1" = "Result_LM_1.csv", "2" = "Result_LM_2.csv")

# The places looked at, in order, each with where the idea came from.
.library_candidates <- function(library) {
  if (!is.null(library)) return(list(c(library, "the library argument")))
  env <- Sys.getenv("TARN_LIBRARY")
  if (nzchar(env)) return(list(c(env, "the environment variable TARN_LIBRARY")))
  out <- list(c("libtarn.so", "the system's library search path"))
  for (prefix in c("/usr/local", "/usr"))
    for (libdir in c("lib", "lib64", "lib/x86_64-linux-gnu"))
      out[[length(out) + 1L]] <- c(file.path(prefix, libdir, "libtarn.so"), "the installed location")
  # The project the package was installed from (recorded by its configure script).
  root_file <- system.file("tarn_root", package = "tarn")
  if (nzchar(root_file)) {
    root <- readLines(root_file, warn = FALSE)[1]
    found <- unique(c(Sys.glob(file.path(root, "build", "libtarn.so")),
                      Sys.glob(file.path(root, "build*", "libtarn.so")),
                      Sys.glob(file.path(root, "build*", "*", "libtarn.so"))))
    found <- found[order(-as.numeric(file.mtime(found)))]
    if (!length(found)) found <- file.path(root, "build", "libtarn.so")
    for (f in found) out[[length(out) + 1L]] <- c(f, "the project's build folder")
  }
  out
}

#' Find and load libtarn
#'
#' Looks, in this order, at the \code{library} argument, the environment variable
#' \code{TARN_LIBRARY}, the installed library (the system's search path, then
#' \code{/usr/local/lib} and \code{/usr/lib}), and the build folders of the project the
#' package was installed from.  The library is loaded once per R session.
#'
#' @param library Path of \code{libtarn.so}, or \code{NULL}.
#' @return The path loaded, with the library's version as attribute \code{version}.  When
#'   nothing loads, an error lists every place looked at and why it failed.
#' @export
tarn_library <- function(library = NULL) {
  if (is.null(library) && !is.null(.tarn_state$path) && !nzchar(Sys.getenv("TARN_LIBRARY")))
    return(structure(.tarn_state$path, version = .tarn_state$version))
  tried <- character()
  for (cand in .library_candidates(library)) {
    path <- cand[1]
    if (grepl("/", path, fixed = TRUE) && !file.exists(path)) {
      tried <- c(tried, sprintf("  %s (%s): no such file", path, cand[2]))
      next
    }
    got <- .Call(C_tarn_load, path.expand(path))
    if (inherits(got, "tarn_load_error")) {
      tried <- c(tried, sprintf("  %s (%s): %s", path, cand[2], unclass(got)))
      next
    }
    .tarn_state$path <- path
    .tarn_state$version <- got
    return(structure(path, version = got))
  }
  stop(paste0("libtarn was not found.  Looked at:\n", paste(tried, collapse = "\n"),
              "\nBuild the project (cmake -S . -B build && cmake --build build), set TARN_LIBRARY ",
              "to the path of libtarn.so, or pass library = ..."), call. = FALSE)
}

#' @rdname tarn_library
#' @return \code{tarn_library_found}: \code{TRUE} when the library can be loaded.
#' @export
tarn_library_found <- function(library = NULL) {
  !inherits(try(tarn_library(library), silent = TRUE), "try-error")
}

.warning_line <- "^(### WARNING ###|Cannot open|Output results directory cannot be created|allocation failure|\\.\\.\\. fit did NOT converge|Too many|NMAX exceeded|Root must be bracketed|Maximum number of iterations exceeded|powell exceeding|odeint:)"
.step_line <- "^(Processing model|Running London method|London method model run|Incidence method population data imported|Incidence model initialized|\\.\\.\\. initial fit|\\.\\.\\. automated search|\\.\\.\\. fit converged|### CHANGE KNOTS|\\.\\.\\. estimating overdispersion|estimating parameters|Run cancellation pending|Done!|bootstrap runs are not available)"

# What the callbacks of one run saw; the handler is called with every message.
.session <- function(on_progress, verbose, quiet) {
  s <- new.env(parent = emptyenv())
  s$pending <- ""
  s$warnings <- character()
  s$converged <- NA
  s$failed_fits <- 0L
  s$knots <- NA_integer_
  s$main_done <- FALSE
  s$cancelled <- FALSE
  line <- function(text) {
    text <- trimws(text)
    if (!nzchar(text)) return()
    if (text == "Run cancellation pending") s$cancelled <- TRUE
    if (startsWith(text, "estimating parameters")) s$main_done <- TRUE
    if (!s$main_done) {
      if (startsWith(text, "... fit converged")) s$converged <- TRUE
      if (startsWith(text, "... fit did NOT converge")) {
        s$converged <- FALSE
        s$failed_fits <- s$failed_fits + 1L
      }
      if (grepl("^### CHANGE KNOTS TO [0-9]+", text))
        s$knots <- as.integer(sub("^### CHANGE KNOTS TO ([0-9]+).*", "\\1", text))
    }
    warn <- grepl(.warning_line, text)
    if (warn) s$warnings <- c(s$warnings, text)
    if (!quiet && (verbose || warn || grepl(.step_line, text))) message("tarn: ", text)
  }
  s$lines <- function(msg) {
    parts <- strsplit(paste0(s$pending, msg), "\n", fixed = TRUE)[[1]]
    if (endsWith(msg, "\n")) {
      s$pending <- ""
    } else {
      s$pending <- if (length(parts)) parts[length(parts)] else ""
      parts <- parts[-length(parts)]
    }
    for (p in parts) line(p)
  }
  s$flush <- function() {
    if (nzchar(trimws(s$pending))) line(s$pending)
    s$pending <- ""
  }
  s$handler <- function(progress, message) {
    s$lines(message)
    if (!is.null(on_progress)) isTRUE(on_progress(progress, message)) else FALSE
  }
  s
}

.check_data <- function(s) {
  if (!dir.exists(s$input_dir))
    stop(sprintf("input folder %s does not exist ([data] input_dir)", s$input_dir), call. = FALSE)
  if (isTRUE(.setting(s, "incidence", "enabled")) && !any(file.exists(file.path(s$input_dir, .input_files))))
    stop(sprintf("none of the input files (HIV.csv, HIV_CD4_1.csv, ...) is in %s", s$input_dir), call. = FALSE)
}

.resumed <- function(s) {
  isTRUE(.setting(s, "bootstrap", "first_run", 0L) > 0) || isTRUE(.setting(s, "reestimation", "first_run", 0L) > 0)
}

#' Run the model
#'
#' Applies a configuration through the library's setters, runs it and reads the results
#' files of the output folder.
#'
#' @inheritParams tarn_config
#' @param on_progress \code{NULL}, or a function \code{(progress, message)} called with
#'   every message of the library (\code{progress}: 0, or the bootstrap run number);
#'   returning \code{TRUE} cancels the run.
#' @param library Path of \code{libtarn.so} (see \code{\link{tarn_library}}).
#' @param verbose Show every message of the library, not only its steps and warnings.
#' @param quiet Show no messages.
#' @return A \code{tarn_result}: a list with the data frames \code{main}
#'   (Result_main.csv), \code{params} (Param_BS.csv), \code{bootstrap} (Result_BS.csv),
#'   \code{ci} (Result_CI.csv), \code{ci_by_run} (Result_main_ConfIntervals.csv), each
#'   \code{NULL} when not written; \code{london}, a list of the London method's results by
#'   data type; \code{fit}, the fit statistics; \code{warnings}; \code{cancelled};
#'   \code{out_dir} and \code{log_file}.
#'
#'   Messages go through \code{message()}.  An interrupt (Ctrl-C, Esc) or an error in
#'   \code{on_progress} cancels the run: the library finishes its remaining steps without
#'   fitting, and the interrupt or error continues once it has wound down.
#'
#'   Arguments are matched by their full names only (see \code{\link{tarn_config}}).
#' @export
tarn_run <- function(..., config, data_dir = NULL, out_dir = NULL, on_progress = NULL,
                     library = NULL, verbose = FALSE, quiet = FALSE) {
  a <- .arguments(list(...), .given(config = if (!missing(config)) list(config),
                                    data_dir = if (!missing(data_dir)) list(data_dir),
                                    out_dir = if (!missing(out_dir)) list(out_dir)))
  s <- .load_config(a$config, a$data_dir, a$out_dir, a$sections)
  .check_data(s)
  lib <- tarn_library(library)
  calls <- tarn_setter_calls(s)
  out <- s$output_dir
  if (!dir.exists(out) && !dir.create(out, recursive = TRUE, showWarnings = FALSE))
    stop(sprintf("cannot create the output folder %s", out), call. = FALSE)
  # Files of an earlier run in the same folder would be taken for this run's.
  if (!.resumed(s)) unlink(file.path(out, c(.result_files, .london_files)))
  log_file <- file.path(out, "tarn.log")
  session <- .session(on_progress, verbose, quiet)
  cancel <- .Call(C_tarn_run, calls, session$handler, log_file)
  session$flush()
  r <- tarn_read_results(out)
  r$fit$converged <- session$converged
  r$fit$failed_fits <- session$failed_fits
  r$fit$knots <- session$knots
  r$warnings <- session$warnings
  r$cancelled <- isTRUE(cancel) || session$cancelled
  r$settings <- s
  r$library_version <- attr(lib, "version")
  if (length(r$warnings) && !quiet)
    warning(sprintf("the library reported %d warning%s (see result$warnings)", length(r$warnings),
                    if (length(r$warnings) != 1) "s" else ""), call. = FALSE)
  r
}
