# Finding libtarn and its run layer, checking the data and running a configuration.  The
# check, the staging of a run, its outcome and its report are the run layer's: this file
# passes R's arguments and callbacks to it and turns what it returns into R's values.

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

# The run layer is installed beside libtarn and built into run/ of the build folder;
# TARN_RUN_LIBRARY names another one.
.layer_candidates <- function(lib) {
  env <- Sys.getenv("TARN_RUN_LIBRARY")
  if (nzchar(env)) return(list(c(env, "the environment variable TARN_RUN_LIBRARY")))
  if (!grepl("/", lib, fixed = TRUE)) return(list(c("libtarn_run.so", "the system's library search path")))
  list(c(file.path(dirname(lib), "libtarn_run.so"), "beside libtarn"),
       c(file.path(dirname(lib), "run", "libtarn_run.so"), "in the build folder of libtarn"))
}

# Loads the first run layer that loads; NULL and the reasons when none does.
.load_layer <- function(lib) {
  why <- character()
  for (cand in .layer_candidates(lib)) {
    if (grepl("/", cand[1], fixed = TRUE) && !file.exists(cand[1])) {
      why <- c(why, sprintf("%s (%s): no such file", cand[1], cand[2]))
      next
    }
    got <- .Call(C_tarn_load_run, path.expand(cand[1]))
    if (!inherits(got, "tarn_load_error")) return(list(path = cand[1]))
    why <- c(why, sprintf("%s (%s): %s", cand[1], cand[2], unclass(got)))
  }
  list(why = why)
}

#' Find and load libtarn and its run layer
#'
#' Looks, in this order, at the \code{library} argument, the environment variable
#' \code{TARN_LIBRARY}, the installed library (the system's search path, then
#' \code{/usr/local/lib} and \code{/usr/lib}), and the build folders of the project the
#' package was installed from.  The run layer \code{libtarn_run.so} is loaded from the
#' folder of the library found, or from its \code{run/} folder in a build folder
#' (\code{TARN_RUN_LIBRARY} names another).  Both are loaded once per R session.
#'
#' @param library Path of \code{libtarn.so}, or \code{NULL}.
#' @return The path loaded, with the library's version as attribute \code{version} and the
#'   run layer's path as attribute \code{run_layer}.  When nothing loads, an error lists
#'   every place looked at and why it failed.
#' @examples
#' tarn_library_found()
#' @export
tarn_library <- function(library = NULL) {
  if (is.null(library) && !is.null(.tarn_state$path) && !nzchar(Sys.getenv("TARN_LIBRARY")))
    return(structure(.tarn_state$path, version = .tarn_state$version, run_layer = .tarn_state$layer))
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
    layer <- .load_layer(path)
    if (is.null(layer$path)) {
      tried <- c(tried, sprintf("  %s (%s): loaded, but not its run layer: %s", path, cand[2],
                                paste(layer$why, collapse = "; ")))
      next
    }
    if (!identical(.tarn_state$layer, layer$path)) .tarn_state$keys <- NULL
    .tarn_state$path <- path
    .tarn_state$version <- got
    .tarn_state$layer <- layer$path
    return(structure(path, version = got, run_layer = layer$path))
  }
  stop(paste0("libtarn was not found.  Looked at:\n", paste(tried, collapse = "\n"),
              "\nBuild the project (cmake -S . -B build && cmake --build build), set TARN_LIBRARY ",
              "to the path of libtarn.so, or pass library = ..."), call. = FALSE)
}

#' @rdname tarn_library
#' @return \code{tarn_library_found}: \code{TRUE} when the library and its run layer load.
#' @export
tarn_library_found <- function(library = NULL) {
  !inherits(try(tarn_library(library), silent = TRUE), "try-error")
}

# What a check or a run says while it works: the layer's lines for the user through
# message() (unless quiet), every library message to on_progress, and the library's warning
# lines kept to be shown with the result.  The outcome itself is the layer's, as data.
.session <- function(on_progress, quiet, progress = FALSE) {
  s <- new.env(parent = emptyenv())
  s$lines <- character()
  s$streams <- integer()
  s$pending <- ""
  s$warnings <- character()
  # on_progress(run, total, stage) is told of steps (a function with an argument stage);
  # on_progress(progress, message) of every message.
  steps <- is.function(on_progress) && "stage" %in% names(formals(on_progress))
  s$steps <- .steps(if (steps) on_progress, isTRUE(progress))
  if (steps) on_progress <- NULL
  with_total <- is.function(on_progress) && any(c("total", "...") %in% names(formals(on_progress)))
  message_line <- function(text) {
    if (startsWith(text, "### WARNING ###")) s$warnings <- c(s$warnings, text)
  }
  s$handler <- function(kind, a, b, text) {
    if (kind == "text") {
      line <- sub("\n$", "", text)
      s$lines <- c(s$lines, line)
      s$streams <- c(s$streams, a)
      # The layer's line for each bootstrap run: the first is shown, the bar shows the others.
      k <- regmatches(line, regexec("^\\[[0-9:]+\\] bootstrap ([0-9]+) of [0-9]+", line))[[1]]
      if (!quiet && !(s$steps$bar && length(k) == 2L && k[2] != "1")) message(line)
      return(FALSE)
    }
    if (isTRUE(s$steps$message(a, b))) return(TRUE)
    # Library messages come in pieces: the warning lines are put together for the result.
    parts <- strsplit(paste0(s$pending, text), "\n", fixed = TRUE)[[1]]
    if (!endsWith(text, "\n") && length(parts)) {
      s$pending <- parts[length(parts)]
      parts <- parts[-length(parts)]
    } else {
      s$pending <- ""
    }
    for (p in parts) message_line(trimws(p))
    if (is.null(on_progress)) return(FALSE)
    isTRUE(if (with_total) on_progress(a, text, total = b) else on_progress(a, text))
  }
  s$flush <- function() {
    if (nzchar(trimws(s$pending))) message_line(trimws(s$pending))
    s$pending <- ""
  }
  s
}

#' Check a configuration's data files
#'
#' The run layer's data check, as \code{tarn check} makes it: every input file is read as the
#' library reads it, and values it would read otherwise than the file shows them (a decimal
#' comma, a semicolon, text, an empty cell, ...) are warned about.
#'
#' @inheritParams tarn_config
#' @param strict Count every warning as refusing the data (\code{exit_code} 3).
#' @param quiet Show none of the check's lines (they are in the result).
#' @return Invisibly, a \code{tarn_check}: \code{errors} (the run cannot start),
#'   \code{warnings}, \code{exit_code} (0, or 3 when the data cannot be used) and
#'   \code{lines}, what the check reported, and \code{problems}, those of them the tarn
#'   program prints on standard error.
#' @examples
#' if (tarn_library_found()) tarn_check(config = tarn_example())
#' @export
tarn_check <- function(..., config, data_dir = NULL, out_dir = NULL, strict = FALSE, quiet = FALSE) {
  .Call(C_tarn_idle)
  a <- .arguments(list(...), .given(config = if (!missing(config)) list(config),
                                    data_dir = if (!missing(data_dir)) list(data_dir),
                                    out_dir = if (!missing(out_dir)) list(out_dir)))
  s <- .load_config(a$config, a$data_dir, a$out_dir, a$sections)
  session <- .session(NULL, quiet)
  got <- .Call(C_tarn_check_data, .handle(s), isTRUE(strict), session$handler)
  invisible(structure(c(got, list(lines = session$lines, problems = session$lines[session$streams == 2L])),
                      class = "tarn_check"))
}

#' @export
print.tarn_check <- function(x, ...) {
  cat(sprintf("tarn data check: %d error%s, %d warning%s (exit code %d)\n", x$errors, if (x$errors != 1) "s" else "",
              x$warnings, if (x$warnings != 1) "s" else "", x$exit_code))
  if (length(x$lines)) cat(paste0("  ", x$lines, "\n"), sep = "")
  invisible(x)
}

# The log of what the outcome left: in the output folder when the results were put there,
# else in the run's incomplete-run folder.
.log_of <- function(outcome) {
  dir <- if (outcome$committed) outcome$output_dir else outcome$kept_dir
  if (nzchar(dir)) file.path(dir, "tarn.log") else NULL
}

.run_error <- function(outcome, session) {
  code <- outcome$exit_code
  said <- session$lines[session$streams == 2L]
  what <- if (nzchar(outcome$failure)) outcome$failure else if (length(said)) paste(said, collapse = "\n") else
    sprintf("the run layer ended with exit code %d", code)
  log <- .log_of(outcome)
  msg <- if (code == 3L) paste0("the data check refused the run (give accept_warnings = TRUE to fit the data as ",
                                "the library reads them):\n", paste(session$lines, collapse = "\n"))
         else paste0("the run failed: ", what,
                     if (!is.null(log)) paste0(".\n  What it wrote, with its messages, is in ", dirname(log)))
  cls <- c(if (code == 3L) "tarn_data_error", if (code == 2L) "tarn_config_error", "tarn_run_error",
           "tarn_error", "error", "condition")
  out_dir <- if (nzchar(outcome$kept_dir)) outcome$kept_dir else outcome$output_dir
  structure(class = cls, list(message = msg, call = NULL, out_dir = out_dir, log_file = log,
                              warnings = session$warnings, outcome = outcome, lines = session$lines,
                              problems = said))
}

# The fit as the library reports it (the status), with the statistics of Param_BS.csv.
.fit_of <- function(fit, status) {
  fit$converged <- switch(as.character(status$main_fit), "1" = TRUE, "2" = FALSE, "3" = FALSE, NA)
  fit$nothing_fitted <- status$main_fit == 3L
  fit$failed_fits <- status$failed_fits
  fit$knots <- status$knots
  fit
}

#' Run the model
#'
#' The run layer checks the data, stages the run in a work folder beside the output folder,
#' runs the library, moves the complete results into the output folder and writes the
#' report, as \code{tarn run} does; the results files are then read into R.
#'
#' @inheritParams tarn_config
#' @param on_progress \code{NULL}, or a function \code{(progress, message)} called with
#'   every message of the library (\code{progress}: 0 for the main fit, or the bootstrap
#'   run number); a function with an argument \code{total} (or \code{...}) also gets the
#'   runs of the series.  Returning \code{TRUE} cancels the run.
#'   A function with an argument \code{stage} is called as \code{on_progress(run, total,
#'   stage)} once per step instead: stage "main fit" (run 0), "bootstrap" (run: the
#'   bootstrap runs finished of \code{total}) and "done" at the end.
#' @param progress Show a progress bar of the bootstrap series (the package progress when
#'   installed, else a line each tenth of the way) instead of a line per run: \code{NULL}
#'   in an interactive session only.
#' @param library Path of \code{libtarn.so} (see \code{\link{tarn_library}}).
#' @param verbose Show every message of the library, not only the run's progress.
#' @param quiet Show no messages.
#' @param strict Refuse the run on any warning of the data check.
#' @param accept_warnings Run on values that the library reads otherwise than the files show
#'   (which otherwise refuse the run).
#' @param report Write \code{report.html} into the output folder.
#' @return A \code{tarn_result}: a list with the data frames \code{main}
#'   (Result_main.csv), \code{params} (Param_BS.csv), \code{bootstrap} (Result_BS.csv),
#'   \code{ci} (Result_CI.csv), \code{ci_by_run} (Result_main_ConfIntervals.csv), each
#'   \code{NULL} when not written; \code{london}, a list of the London method's results by
#'   data type; \code{fit}, the fit statistics; \code{status}, the library's outcome of the
#'   run; \code{warnings}; \code{cancelled}; \code{committed} (the results were moved into
#'   the output folder); \code{lines}, the run layer's lines for the user, and \code{problems},
#'   those of them the tarn program prints on standard error; \code{out_dir} and \code{log_file}.
#'
#'   A run that failed stops with an error of class \code{tarn_run_error} (elements
#'   \code{out_dir}, the folder with what the run wrote, \code{log_file}, \code{warnings},
#'   \code{outcome}); the output folder keeps the results of an earlier run.  Data that the
#'   check refuses stop with a \code{tarn_data_error} (also a \code{tarn_run_error}).
#'
#'   Messages go through \code{message()}.  An interrupt (Ctrl-C, Esc) or an error in
#'   \code{on_progress} cancels the run: the layer winds it down, the output folder keeps
#'   what it held, and the interrupt or error continues once the run has ended.
#'
#'   Arguments are matched by their full names only (see \code{\link{tarn_config}}).
#' @examples
#' if (tarn_library_found()) {
#'   r <- tarn_run(config = tarn_example(), out_dir = file.path(tempdir(), "small"),
#'                 bootstrap = list(enabled = TRUE, runs = 5), quiet = TRUE)
#'   r
#'   summary(r)
#' }
#' @export
tarn_run <- function(..., config, data_dir = NULL, out_dir = NULL, on_progress = NULL,
                     progress = NULL, library = NULL, verbose = FALSE, quiet = FALSE,
                     strict = FALSE, accept_warnings = FALSE, report = TRUE) {
  .Call(C_tarn_idle)
  a <- .arguments(list(...), .given(config = if (!missing(config)) list(config),
                                    data_dir = if (!missing(data_dir)) list(data_dir),
                                    out_dir = if (!missing(out_dir)) list(out_dir)))
  lib <- tarn_library(library)
  s <- .load_config(a$config, a$data_dir, a$out_dir, a$sections)
  options <- list(strict = isTRUE(strict), accept_warnings = isTRUE(accept_warnings),
                  verbosity = if (quiet) 0L else if (verbose) 2L else 1L, no_report = !isTRUE(report))
  if (is.null(progress)) progress <- interactive() && !quiet
  session <- .session(on_progress, quiet, progress)
  outcome <- .Call(C_tarn_execute, .handle(s), options, session$handler)
  session$flush()
  status <- outcome$status
  session$steps$finish(status$bootstrap_done, status$bootstrap_planned)
  cancelled <- isTRUE(status$cancelled == 1L) || isTRUE(outcome$cancel_asked)
  if (!cancelled && outcome$exit_code != 0L) stop(.run_error(outcome, session))
  if (outcome$committed) {
    r <- tryCatch(.read_results(outcome$output_dir),
                  tarn_result_file_error = function(e) {
                    outcome$failure <- conditionMessage(e)
                    stop(.run_error(outcome, session))
                  })
  } else {
    # A cancelled run that put nothing in place: the output folder holds what it held.
    r <- structure(list(main = NULL, params = NULL, bootstrap = NULL, ci = NULL, ci_by_run = NULL,
                        london = list(), fit = .fit_statistics(NULL), out_dir = outcome$output_dir),
                   class = "tarn_result")
  }
  r$fit <- .fit_of(r$fit, status)
  r$status <- status
  r$warnings <- session$warnings
  r$cancelled <- cancelled
  r$committed <- isTRUE(outcome$committed)
  r$lines <- session$lines
  r$problems <- session$lines[session$streams == 2L]
  r$kept_dir <- if (nzchar(outcome$kept_dir)) outcome$kept_dir else NULL
  r$settings <- s
  r$library_version <- attr(lib, "version")
  r$log_file <- .log_of(outcome)
  if (status$warnings > 0L && !quiet)
    warning(sprintf("the library reported %d warning%s (see result$warnings)", status$warnings,
                    if (status$warnings != 1L) "s" else ""), call. = FALSE)
  r
}

# Steps of a run: the bar and on_progress(run, total, stage), each step once.  A message of
# bootstrap run k (of total) means k - 1 runs are finished; the library's closing messages
# (run 0 again) do not take the series back to the main fit.
.steps <- function(on_step, bar) {
  force(on_step)
  st <- new.env(parent = emptyenv())
  st$bar <- bar
  st$last <- NULL
  st$shown <- 0
  st$drawn <- NULL
  st$start <- Sys.time()
  draw <- function(done, total) {
    if (!bar || total <= 0 || done <= st$shown) return()
    if (requireNamespace("progress", quietly = TRUE)) {
      if (is.null(st$drawn)) st$drawn <- progress::progress_bar$new(
        total = total, format = "tarn bootstrap [:bar] :current/:total, :eta left", clear = FALSE)
      st$drawn$update(min(1, done / total))
    } else if (done * 10 %/% total != st$shown * 10 %/% total) {
      spent <- as.numeric(difftime(Sys.time(), st$start, units = "secs"))
      message(sprintf("tarn bootstrap: %d of %d (%d %%), about %s left", done, total, done * 100 %/% total,
                      format(.POSIXct(spent / done * (total - done), tz = "UTC"), "%H:%M:%S")))
    }
    st$shown <- done
  }
  step <- function(done, total, stage) {
    now <- list(done, total, stage)
    if (identical(now, st$last)) return(FALSE)
    st$last <- now
    if (stage != "main fit") draw(done, total)
    if (is.null(on_step)) FALSE else isTRUE(on_step(done, total, stage))
  }
  st$message <- function(run, total) {
    if (run <= 0) {
      if (!is.null(st$last) && st$last[[3]] != "main fit") return(FALSE)
      return(step(0L, total, "main fit"))
    }
    step(run - 1L, total, "bootstrap")
  }
  st$finish <- function(done, total) if (!is.null(st$last) || !is.null(on_step)) step(done, total, "done")
  st
}
