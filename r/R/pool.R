#' Pool the fits of completed data sets
#'
#' Pools the results folders of the fits of M completed data sets (the imputation-NN folders
#' that \code{tarn_prepare} writes with \code{[adjust] impute_cd4}, each fitted with its
#' bootstrap) into one result in \code{out_dir}, through the run layer as \code{tarn pool}
#' does (docs/adjustments.md): \code{Result_main.csv} the mean of the main fits (Rubin's
#' point estimate), \code{Result_CI.csv} the limits from the bootstrap runs of all the data
#' sets pooled, \code{Result_BS.csv} those runs, \code{Result_pool.csv} the within and
#' between variance and the fraction of missing information per year, and
#' \code{report.html}.
#'
#' @param results the results folders of the completed data sets (two or more)
#' @param out_dir the folder for the pooled result
#' @param library Path of \code{libtarn.so} (see \code{\link{tarn_library}}).
#' @param quiet Show no messages.
#' @return The pooled folder read as a run's (\code{\link{tarn_read_results}}): a
#'   \code{tarn_result} with \code{main}, \code{bootstrap} (the pooled runs) and \code{ci},
#'   so that \code{\link{tarn_estimates}} gives the pooled estimates with their limits at any
#'   level; \code{lines}, the run layer's lines, and \code{problems}, those of them on
#'   standard error.  A folder whose results are missing or do not match the others' stops
#'   with an error of class \code{tarn_error} carrying the layer's reason and
#'   \code{exit_code} (3; 4 when \code{out_dir} cannot be written).
#' @examples
#' \dontrun{
#' sets <- Sys.glob("prepared/total/imputation-*/results")
#' pooled <- tarn_pool(sets, "prepared/total/pooled")
#' tarn_estimates(pooled)
#' }
#' @export
tarn_pool <- function(results, out_dir, library = NULL, quiet = FALSE) {
  .Call(C_tarn_idle)
  tarn_library(library)
  folders <- normalizePath(path.expand(as.character(results)), mustWork = FALSE)
  where <- normalizePath(path.expand(as.character(out_dir)), mustWork = FALSE)
  session <- .session(NULL, quiet)
  code <- .Call(C_tarn_pool, folders, where, session$handler)
  session$flush()
  problems <- session$lines[session$streams == 2L]
  if (code != 0L) {
    msg <- if (length(problems)) paste(problems, collapse = "\n") else sprintf("tarn pool ended with exit code %d", code)
    stop(structure(class = c("tarn_error", "error", "condition"),
                   list(message = msg, call = NULL, exit_code = code)))
  }
  r <- .read_results(where)
  r$committed <- TRUE
  r$lines <- session$lines
  r$problems <- problems
  r
}
