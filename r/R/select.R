# Model choice and national totals: `tarn select` and `tarn combine` of the tarn program,
# which runs them through the run layer like every front end.  The grid, the parameter
# count, the ranking and the checks of the runs are the layer's; this file passes R's
# arguments on and reads the tables back.

# The tarn program: the argument, TARN_EXE or TARN_PROGRAM, the program beside libtarn (a
# build folder), or tarn on the PATH.
.tarn_program <- function(program = NULL) {
  beside <- tryCatch(file.path(dirname(tarn_library()), "tarn"), error = function(e) "")
  for (p in c(program, Sys.getenv("TARN_EXE"), Sys.getenv("TARN_PROGRAM"), beside, Sys.which("tarn")))
    if (!is.null(p) && nzchar(p) && file.exists(p)) return(normalizePath(p))
  stop("the tarn program was not found (give program =, or set TARN_EXE)", call. = FALSE)
}

.tarn_call <- function(args, program) {
  out <- suppressWarnings(system2(.tarn_program(program), args, stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  list(code = if (is.null(status)) 0L else as.integer(status), text = paste(out, collapse = "\n"))
}

#' Fit and rank the candidate models of a configuration's [select] section
#'
#' Every combination of the [select] lists (knots, spline types, diagnosis-rate period
#' sets, distributions) is fitted (main fit only, several at a time) and ranked by AIC and
#' BIC (docs/cli.md, `tarn select`).
#'
#' @param config path of a tarn.toml with a [select] section
#' @param out_dir folder of the candidates' fits and the ranking (default: [output] dir
#'   with "-select" appended)
#' @param jobs fits at the same time (0: one per core)
#' @param best a file for the best model's tarn.toml, or NULL
#' @param mode "fit"; "prepare" (only write the candidates' configurations); "collect"
#'   (rank fits already in out_dir)
#' @param program the tarn program (default: TARN_EXE, beside libtarn, on the PATH)
#' @return the ranking (selection.csv) as a data frame, best first; invisibly NULL for
#'   "prepare"
#' @export
tarn_select <- function(config, out_dir = NULL, jobs = 0L, best = NULL,
                        mode = c("fit", "prepare", "collect"), program = NULL) {
  mode <- match.arg(mode)
  args <- c("select", shQuote(path.expand(config)), "-q")
  if (!is.null(out_dir)) args <- c(args, "-o", shQuote(path.expand(out_dir)))
  if (jobs > 0) args <- c(args, "-j", as.integer(jobs))
  if (!is.null(best)) args <- c(args, "--best", shQuote(path.expand(best)))
  if (mode != "fit") args <- c(args, paste0("--", mode))
  r <- .tarn_call(args, program)
  if (r$code != 0L) stop(sprintf("tarn select ended with exit code %d:\n%s", r$code, r$text), call. = FALSE)
  if (mode == "prepare") return(invisible(NULL))
  table <- if (!is.null(out_dir)) file.path(out_dir, "selection.csv") else
    regmatches(r$text, regexpr("[^ ]*selection\\.csv", r$text))
  utils::read.csv(table, stringsAsFactors = FALSE)
}

#' National totals of several populations' runs
#'
#' The main fits' counts added and the bootstrap runs added run by run (docs/cli.md,
#' `tarn combine`); the runs must be as many in every population and drawn from different
#' seeds.  out_dir is laid out as a run: tarn_read_results() and `tarn report` read it.
#'
#' @param dirs the populations' output folders
#' @param out_dir folder for the totals
#' @param program the tarn program
#' @return each population's share of the last year (Combine_shares.csv) as a data frame
#' @export
tarn_combine <- function(dirs, out_dir, program = NULL) {
  r <- .tarn_call(c("combine", shQuote(path.expand(dirs)), "-o", shQuote(path.expand(out_dir))), program)
  if (r$code != 0L) stop(sprintf("tarn combine ended with exit code %d:\n%s", r$code, r$text), call. = FALSE)
  utils::read.csv(file.path(out_dir, "Combine_shares.csv"), stringsAsFactors = FALSE)
}
