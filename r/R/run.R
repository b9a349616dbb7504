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
  s$write_failed <- character()   # results files the library could not write, as problems
  s$stopped <- NULL               # the library's warning that stopped the run
  failed <- function(problem) s$write_failed <- union(s$write_failed, problem)
  line <- function(text) {
    text <- trimws(text)
    if (!nzchar(text)) return()
    if (text == "Run cancellation pending") s$cancelled <- TRUE
    if (startsWith(text, "estimating parameters")) s$main_done <- TRUE
    if (!s$main_done) {
      # An objective of exactly 0: no data point entered it, nothing converged.
      if (startsWith(text, "... fit converged"))
        s$converged <- !grepl("^\\.\\.\\. fit converged, goodness-of-fit\\s+[-+]?0(\\.0*)?(\\s|$)", text)
      if (startsWith(text, "... fit did NOT converge")) {
        s$converged <- FALSE
        s$failed_fits <- s$failed_fits + 1L
      }
      if (grepl("^### CHANGE KNOTS TO [0-9]+", text))
        s$knots <- as.integer(sub("^### CHANGE KNOTS TO ([0-9]+).*", "\\1", text))
    }
    if (startsWith(text, "### WARNING ###")) {
      if (grepl(": writing \\S+ failed", text))
        failed(sprintf("%s could not be written completely (is the disk full?)",
                       sub(".*: writing (\\S+) failed.*", "\\1", text)))
      if (grepl("the run is stopped", text, fixed = TRUE) && is.null(s$stopped)) s$stopped <- text
    }
    if (grepl("^Cannot open .*? for (writing|appending)", text, perl = TRUE))
      failed(sprintf("the library could not open a results file (cannot open %s)",
                     sub("^Cannot open (.*? for (writing|appending)).*", "\\1", text, perl = TRUE)))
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

# What the library writes into the output folder besides the results files.
.resume_file <- "Resume_BS.txt"

# Clears the output folder for the run.  The library opens its files by name and follows
# links: for a new run the names are removed first (a link, not what it points to), and a
# resumed series, whose files the library extends, is refused when one of them is a link.
.prepare_output <- function(s) {
  out <- s$output_dir
  if (!dir.exists(out) && !dir.create(out, recursive = TRUE, showWarnings = FALSE))
    stop(sprintf("cannot create the output folder %s", out), call. = FALSE)
  files <- file.path(out, c(.result_files, .london_files, .resume_file))
  if (!.resumed(s)) {
    # Files of an earlier run in the same folder would be taken for this run's.
    unlink(files)
    left <- files[.Call(C_tarn_file_kinds, files) != "missing"]
    if (length(left)) stop(sprintf("cannot remove %s of an earlier run", left[1]), call. = FALSE)
  } else {
    kinds <- .Call(C_tarn_file_kinds, files)
    why <- c(link = "is a symbolic link", other = "is not a regular file", linked = "has other hard links")
    bad <- which(kinds %in% names(why))
    if (length(bad))
      stop(sprintf("%s %s: the resumed series would write through it to another file than the output folder's; nothing was run",
                   files[bad[1]], why[[kinds[bad[1]]]]), call. = FALSE)
  }
  file.path(out, "tarn.log")
}

.run_error <- function(what, s, log_file, warnings) {
  msg <- sprintf("the run failed: %s.\n  What it wrote is in %s; its messages are in %s", what, s$output_dir, log_file)
  structure(class = c("tarn_run_error", "tarn_error", "error", "condition"),
            list(message = msg, call = NULL, out_dir = s$output_dir, log_file = log_file, warnings = warnings))
}

# Why what the run left is not a result, as the tarn program judges it: a file the library
# could not write whole, an incomplete log, a stopped run, a main fit that wrote nothing
# (that nothing was fitted shows in Param_BS.csv, once read).  A cancelled run keeps what it
# wrote: only write failures count for it.
.failures <- function(s, session, log_file, log_failed, cancelled) {
  problems <- session$write_failed
  if (log_failed) problems <- c(problems, sprintf("the log %s could not be written completely (is the disk full?)", log_file))
  if (cancelled) return(problems)
  if (!is.null(session$stopped)) problems <- c(problems, sprintf("the library stopped the run (%s)", session$stopped))
  if (isTRUE(.setting(s, "incidence", "enabled"))) {
    if (!file.exists(file.path(s$output_dir, "Result_main.csv")))
      problems <- c(problems, "the run ended without writing Result_main.csv")
    else if (!.resumed(s) && !file.exists(file.path(s$output_dir, "Param_BS.csv")))
      problems <- c(problems, "the run ended without writing Param_BS.csv")
  }
  problems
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
#'   A run that failed stops with an error of class \code{tarn_run_error} (elements
#'   \code{out_dir}, \code{log_file}, \code{warnings}) naming what failed: a results file
#'   or the log the library could not write completely, a stopped run, no main results,
#'   nothing fitted, or results files that are cut short or malformed.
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
  log_file <- .prepare_output(s)
  session <- .session(on_progress, verbose, quiet)
  ended <- .Call(C_tarn_run, calls, session$handler, log_file)
  session$flush()
  cancelled <- isTRUE(ended[["cancelled"]]) || session$cancelled
  problems <- .failures(s, session, log_file, isTRUE(ended[["log_failed"]]), cancelled)
  failed <- function(what) .run_error(what, s, log_file, session$warnings)
  if (length(problems)) stop(failed(paste(problems, collapse = "; ")))
  r <- tryCatch(.read_results(s$output_dir, s),
                tarn_result_file_error = function(e) stop(failed(conditionMessage(e))))
  if (!cancelled && isTRUE(.setting(s, "incidence", "enabled")) && !.resumed(s) &&
      isTRUE(r$fit$observations <= 0))
    stop(failed("nothing was fitted: no data point entered the deviance (fit windows, data files and spline_type; see tarn check)"))
  r$fit$converged <- session$converged
  r$fit$failed_fits <- session$failed_fits
  r$fit$knots <- session$knots
  r$warnings <- session$warnings
  r$cancelled <- cancelled
  r$settings <- s
  r$library_version <- attr(lib, "version")
  r$log_file <- log_file
  if (length(r$warnings) && !quiet)
    warning(sprintf("the library reported %d warning%s (see result$warnings)", length(r$warnings),
                    if (length(r$warnings) != 1) "s" else ""), call. = FALSE)
  r
}
