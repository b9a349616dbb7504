# What a run leaves: the results files as data frames, the fit statistics, plots.

# A cell the library writes: a number in C's fixed or exponent notation, or the texts of an
# infinite or undefined statistic ("inf", "nan", "-nan").  Blanks around it are allowed.
.number_cell <- "^\\s*[+-]?(([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?|[iI][nN][fF]([iI][nN][iI][tT][yY])?|[nN][aA][nN])\\s*$"
# Files whose every run (or the one run) holds one row per model year.
.yearly_files <- c("Result_main.csv", "Result_BS.csv", "Result_CI.csv", "Result_main_ConfIntervals.csv")

.result_file_error <- function(path, what, line = NULL, column = NULL) {
  where <- paste0(path, if (!is.null(line)) paste0(", line ", line), if (!is.null(column)) paste0(", column ", column))
  structure(class = c("tarn_result_file_error", "tarn_error", "error", "condition"),
            list(message = paste0(where, ": ", what), call = NULL, path = path, line = line, column = column))
}

.shown <- function(cell) paste0('"', if (nchar(cell) > 40) paste0(substr(cell, 1, 40), "...") else cell, '"')

# A results file as a data frame with the file's columns; NULL when it is missing.
#
# The library writes every row whole and ends it with a line end, so anything else is a file
# cut short (a full disk, a run killed while writing) or not the library's: a file without
# header, a row with too few or too many values, a cell that is not a number, a last row
# without its line end, a year missing from a run's rows (or, given `period`, a run of the
# yearly files that does not cover them) stop with an error of class
# tarn_result_file_error naming the file, the line and the column.
.read_table <- function(path, period = NULL) {
  if (!file.exists(path)) return(NULL)
  fail <- function(what, line = NULL, column = NULL) stop(.result_file_error(path, what, line, column))
  size <- file.size(path)
  bytes <- readBin(path, "raw", n = max(size, 1))
  if (!length(bytes) || all(bytes %in% charToRaw(" \t\r\n")))
    fail("the file is empty (no header line; it may be cut short)")
  # The library writes ASCII: a zero-filled tail or any other byte is shown as "?" (and is
  # not a number either).
  bytes[bytes == as.raw(0) | bytes > as.raw(127)] <- charToRaw("?")
  lines <- strsplit(rawToChar(bytes), "\n", fixed = TRUE, useBytes = TRUE)[[1]]
  if (bytes[length(bytes)] != as.raw(10L))
    fail("the file ends without a line end after its last row (it may be cut short)", length(lines))
  lines <- sub("\r$", "", lines, useBytes = TRUE)
  line_no <- which(nzchar(lines))
  lines <- lines[line_no]
  columns <- strsplit(paste0(lines[1], ","), ",", fixed = TRUE, useBytes = TRUE)[[1]]
  if (any(!nzchar(trimws(columns)))) fail("the header has an empty column name", line_no[1])
  if (all(grepl(.number_cell, columns, perl = TRUE, useBytes = TRUE)))
    fail("the first line holds numbers, not the column names (the header is missing)", line_no[1])
  rows <- lines[-1]
  row_no <- line_no[-1]
  n <- length(columns)
  k <- nchar(rows, type = "bytes") - nchar(gsub(",", "", rows, fixed = TRUE, useBytes = TRUE), type = "bytes") + 1L
  bad <- which(k != n)
  if (length(bad)) {
    i <- bad[1]
    fail(sprintf("%d values where the header names %d columns%s", k[i], n,
                 if (k[i] < n) " (the file may be cut short)" else ""), row_no[i])
  }
  if (length(rows)) {
    cells <- matrix(unlist(strsplit(paste0(rows, ","), ",", fixed = TRUE, useBytes = TRUE)), nrow = n)
    ok <- grepl(.number_cell, cells, perl = TRUE, useBytes = TRUE)
    if (!all(ok)) {
      at <- which(!ok)[1] - 1L
      fail(paste(.shown(cells[at %% n + 1L, at %/% n + 1L]), "is not a number"),
           row_no[at %/% n + 1L], columns[at %% n + 1L])
    }
  }
  d <- utils::read.csv(path, check.names = FALSE, strip.white = TRUE)
  if ("year" %in% names(d) && nrow(d))
    .check_years(d, row_no, if (basename(path) %in% .yearly_files) period, fail)
  d
}

# Each run's rows (the file's one block when it has no run column) hold consecutive years,
# the same years in every run; given `years` (first and last), exactly those.
.check_years <- function(d, row_no, years, fail) {
  year <- as.numeric(d$year)
  run <- if ("run" %in% names(d)) d$run else rep(0, nrow(d))
  blocks <- rle(as.numeric(run))
  ends <- cumsum(blocks$lengths)
  starts <- ends - blocks$lengths + 1L
  first <- NULL
  for (b in seq_along(starts)) {
    label <- if ("run" %in% names(d)) paste("run", format(run[starts[b]])) else "the file"
    rows <- starts[b]:ends[b]
    if (length(rows) > 1L) {
      step <- diff(year[rows])
      gap <- which(step != 1)
      if (length(gap)) {
        i <- rows[gap[1] + 1L]
        fail(sprintf("year %s of %s %s (the row holds %s)", format(year[i - 1L] + 1), label,
                     if (step[gap[1]] > 1) "is missing" else "is out of order", format(year[i])), row_no[i])
      }
    }
    span <- c(year[starts[b]], year[ends[b]])
    want <- if (!is.null(years)) as.numeric(years) else if (!is.null(first)) first else span
    if (!identical(span, want))
      fail(sprintf("%s holds the years %s to %s, not %s to %s%s", label, format(span[1]), format(span[2]),
                   format(want[1]), format(want[2]), if (span[1] == want[1]) " (the file may be cut short)" else ""),
           row_no[ends[b]])
    if (is.null(first)) first <- span
  }
}

# The model years of a run (first and last), from the settings listing in its log; NULL
# when the log does not tell.
.period <- function(log_file = NULL) {
  if (is.null(log_file) || !file.exists(log_file)) return(NULL)
  log <- readLines(log_file, warn = FALSE)
  year <- function(which) {
    m <- grep(sprintf("^model %s year +-?[0-9]+\\s*$", which), log, value = TRUE)
    if (length(m)) as.numeric(sub("^model [a-z]+ year +(-?[0-9]+)\\s*$", "\\1", m[length(m)])) else NA
  }
  first <- year("min")
  last <- year("max")
  if (is.na(first) || is.na(last) || last <= first) return(NULL)
  c(first, last - 1)
}

.fit_statistics <- function(params) {
  fit <- list(converged = NA, deviance = NA_real_, df = NA_integer_, deviance_per_df = NA_real_,
              pearson = NA_real_, pearson_per_df = NA_real_, observations = NA_integer_,
              runtime = NA_integer_, failed_fits = 0L, knots = NA_integer_)
  if (is.null(params) || !nrow(params) || !"run" %in% names(params)) return(fit)
  row <- params[params$run == 0, , drop = FALSE]
  if (!nrow(row)) row <- params[1, , drop = FALSE]
  col <- function(name) if (name %in% names(row)) as.numeric(row[[name]][1]) else NA_real_
  fit$deviance <- col("LL_Total")
  fit$deviance_per_df <- col("X2_Total")
  if (is.finite(fit$deviance) && is.finite(fit$deviance_per_df) && fit$deviance_per_df != 0) {
    fit$df <- as.integer(round(fit$deviance / fit$deviance_per_df))
  } else if (is.infinite(fit$deviance_per_df)) {
    fit$df <- 0L
  }
  fit$pearson <- col("X2_Pearson")
  fit$pearson_per_df <- col("X2_Pearson_n")
  n_ll <- grep("^N_LL_", names(row), value = TRUE)
  if (length(n_ll)) fit$observations <- as.integer(round(sum(unlist(row[n_ll]))))
  fit$runtime <- as.integer(col("runtime"))
  fit
}

#' Read the results files of an output folder
#'
#' @param out_dir An output folder of a run (of \code{tarn_run} or of the tarn program).
#' @return A \code{tarn_result} (see \code{\link{tarn_run}}) without the run's messages.  A
#'   results file that is cut short or malformed (a row with too few or too many values, a
#'   cell that is not a number, a missing year, no line end after the last row) stops with
#'   an error of class \code{tarn_result_file_error} naming the file, the line and the
#'   column; the model years are taken from the run's \code{tarn.log}.  A folder that does
#'   not exist stops with the same class of error.
#' @examples
#' if (tarn_library_found()) {
#'   out <- file.path(tempdir(), "read-back")
#'   tarn_run(config = tarn_example(), out_dir = out, quiet = TRUE)
#'   r <- tarn_read_results(out)
#'   head(r$main[, c("year", "N_Inf_M", "N_Und")])
#' }
#' @export
tarn_read_results <- function(out_dir) .read_results(out_dir)

.read_results <- function(out_dir) {
  if (!dir.exists(out_dir))
    stop(.result_file_error(out_dir, if (file.exists(out_dir)) "is a file, not a folder (tarn_read_results takes a run's output folder)"
                            else "the folder does not exist (tarn_read_results takes a run's output folder)"))
  log <- file.path(out_dir, "tarn.log")
  log <- if (file.exists(log)) log else NULL
  years <- .period(log)
  r <- lapply(.result_files, function(f) .read_table(file.path(out_dir, f), years))
  london <- lapply(.london_files, function(f) .read_table(file.path(out_dir, f)))
  r$london <- london[!vapply(london, is.null, logical(1))]
  r$fit <- .fit_statistics(r$params)
  r$warnings <- character()
  r$cancelled <- FALSE
  r$out_dir <- out_dir
  r$log_file <- log
  structure(r, class = "tarn_result")
}

#' @export
print.tarn_result <- function(x, ...) {
  cat("tarn result in ", x$out_dir, "\n", sep = "")
  if (!is.null(x$main) && nrow(x$main))
    cat(sprintf("  main fit: %d years %d-%d", nrow(x$main), min(x$main$year), max(x$main$year)),
        if (isTRUE(x$fit$converged)) ", converged" else if (isFALSE(x$fit$converged)) ", NOT converged", "\n", sep = "")
  if (is.finite(x$fit$deviance))
    cat(sprintf("  deviance %.2f on %s degrees of freedom (%.3f per degree of freedom)\n",
                x$fit$deviance, format(x$fit$df), x$fit$deviance_per_df))
  if (!is.null(x$bootstrap)) cat(sprintf("  bootstrap: %d runs\n", length(unique(x$bootstrap$run))))
  if (length(x$london)) cat("  London method: data type", paste(names(x$london), collapse = ", "), "\n")
  if (length(x$warnings)) cat(sprintf("  %d library warning%s\n", length(x$warnings), if (length(x$warnings) != 1) "s" else ""))
  if (isTRUE(x$cancelled)) cat("  CANCELLED: the output folder keeps what it held before the run\n")
  invisible(x)
}

.need_main <- function(x) {
  if (is.null(x$main) || !nrow(x$main)) stop(sprintf("no main results in %s (Result_main.csv is missing)", x$out_dir),
                                              call. = FALSE)
  x$main
}

.plot_series <- function(x, column, ylab) {
  m <- .need_main(x)
  lim <- range(c(0, m[[column]]), na.rm = TRUE)
  lcl <- paste0(column, "_lcl")
  if (!is.null(x$ci) && lcl %in% names(x$ci)) lim <- range(c(lim, x$ci[[lcl]], x$ci[[paste0(column, "_ucl")]]))
  graphics::plot(m$year, m[[column]], type = "l", ylim = lim, xlab = "year", ylab = ylab, lwd = 2)
  if (!is.null(x$ci) && lcl %in% names(x$ci)) {
    graphics::polygon(c(x$ci$year, rev(x$ci$year)), c(x$ci[[lcl]], rev(x$ci[[paste0(column, "_ucl")]])),
                      col = grDevices::adjustcolor("steelblue", 0.3), border = NA)
    graphics::lines(m$year, m[[column]], lwd = 2)
  }
}

.gg_series <- function(x, column, ylab) {
  m <- .need_main(x)
  d <- data.frame(year = m$year, value = m[[column]])
  p <- ggplot2::ggplot(d, ggplot2::aes(.data$year, .data$value))
  lcl <- paste0(column, "_lcl")
  if (!is.null(x$ci) && lcl %in% names(x$ci)) {
    band <- data.frame(year = x$ci$year, lo = x$ci[[lcl]], hi = x$ci[[paste0(column, "_ucl")]])
    p <- p + ggplot2::geom_ribbon(ggplot2::aes(x = .data$year, ymin = .data$lo, ymax = .data$hi),
                                  data = band, inherit.aes = FALSE, fill = "steelblue", alpha = 0.3)
  }
  p + ggplot2::geom_line(linewidth = 1) + ggplot2::labs(x = "year", y = ylab)
}

.gg_fit <- function(x, series) {
  m <- .need_main(x)
  d <- do.call(rbind, lapply(series, function(s)
    data.frame(series = s[1], year = m$year, observed = m[[s[2]]], model = m[[s[3]]])))
  d$series <- factor(d$series, levels = vapply(series, `[`, "", 1))
  ggplot2::ggplot(d, ggplot2::aes(.data$year)) +
    ggplot2::geom_point(ggplot2::aes(y = .data$observed), size = 1) +
    ggplot2::geom_line(ggplot2::aes(y = .data$model), colour = "darkorange", linewidth = 1) +
    ggplot2::facet_wrap(~series, scales = "free_y", nrow = 2) + ggplot2::labs(x = "year", y = "count")
}

.fit_series <- list(c("HIV diagnoses", "N_HIV_D", "N_HIV_M"),
                    c("CD4 category 1", "N_CD4_1_D", "N_CD4_1_Obs_M"), c("CD4 category 2", "N_CD4_2_D", "N_CD4_2_Obs_M"),
                    c("CD4 category 3", "N_CD4_3_D", "N_CD4_3_Obs_M"), c("CD4 category 4", "N_CD4_4_D", "N_CD4_4_Obs_M"),
                    c("HIV/AIDS at diagnosis", "N_HIVAIDS_D", "N_HIVAIDS_Obs_M"), c("AIDS diagnoses", "N_AIDS_D", "N_AIDS_M"))

#' Plot a run's results
#'
#' Draws with ggplot2 when it is installed, else with base graphics.
#'
#' @param x A \code{tarn_result}.
#' @param what \code{"incidence"} (new infections per year), \code{"undiagnosed"} (people
#'   living with undiagnosed HIV), both with the bootstrap's limits when present, or
#'   \code{"fit"} (observed counts against the model for every data series).
#' @param ggplot Draw with ggplot2 (the default when it is installed).
#' @param ... Not used.
#' @return With ggplot2 the plot object (drawn), else \code{x}; invisibly.
#' @examples
#' if (tarn_library_found()) {
#'   r <- tarn_run(config = tarn_example(), out_dir = file.path(tempdir(), "plot"),
#'                 bootstrap = list(enabled = TRUE, runs = 5), quiet = TRUE)
#'   plot(r, "incidence", ggplot = FALSE)
#' }
#' @export
plot.tarn_result <- function(x, what = c("incidence", "undiagnosed", "fit"),
                             ggplot = requireNamespace("ggplot2", quietly = TRUE), ...) {
  what <- match.arg(what)
  if (isTRUE(ggplot)) {
    if (!requireNamespace("ggplot2", quietly = TRUE)) stop("ggplot = TRUE needs the package ggplot2", call. = FALSE)
    p <- switch(what,
      incidence = .gg_series(x, "N_Inf_M", "new HIV infections"),
      undiagnosed = .gg_series(x, "N_Und", "people living with undiagnosed HIV"),
      fit = .gg_fit(x, .fit_series))
    print(p)
    return(invisible(p))
  }
  if (what == "incidence") {
    .plot_series(x, "N_Inf_M", "new HIV infections")
  } else if (what == "undiagnosed") {
    .plot_series(x, "N_Und", "people living with undiagnosed HIV")
  } else {
    m <- .need_main(x)
    old <- graphics::par(mfrow = c(2, 4), mar = c(4, 4, 2, 1))
    on.exit(graphics::par(old))
    for (s in .fit_series) {
      graphics::plot(m$year, m[[s[2]]], pch = 20, xlab = "year", ylab = "count", main = s[1],
                     ylim = range(c(0, m[[s[2]]], m[[s[3]]]), na.rm = TRUE))
      graphics::lines(m$year, m[[s[3]]], lwd = 2, col = "darkorange")
    }
  }
  invisible(x)
}

# ggplot2's data pronoun in aes() (ggplot2 is optional, so not imported).
utils::globalVariables(".data")
