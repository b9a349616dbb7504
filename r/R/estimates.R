# One tidy table of a run's estimates (tarn_estimates, tidy), the fit in one row (glance),
# the data against the model (augment) and summary().
#
# The limits are order statistics of the bootstrap runs, chosen as the library chooses them
# for its own files: among the n runs' values of a quantity in a year, in ascending order,
# the values of rank floor(n * a) + 1 and floor(n * b) + 1 (at most n), with
# a = (1 - level) / 2 and b = (1 + level) / 2, without interpolation between values.

# The quantities of the table: label and the column of Result_main.csv / Result_BS.csv.
.quantities <- c(
  "new infections" = "N_Inf_M",
  "cumulative infections" = "Cum_Inf_M",
  "new diagnoses" = "N_HIV_M",
  "living with HIV" = "N_Alive",
  "living with diagnosed HIV" = "N_Alive_Diag_M",
  "undiagnosed" = "N_Und",
  "% undiagnosed" = "N_Und_Alive_p",
  "undiagnosed in primary infection" = "N_Und_PrimInf",
  "undiagnosed in CD4 category 1" = "N_Und_CD4_1_M",
  "undiagnosed in CD4 category 2" = "N_Und_CD4_2_M",
  "undiagnosed in CD4 category 3" = "N_Und_CD4_3_M",
  "undiagnosed in CD4 category 4" = "N_Und_CD4_4_M",
  "undiagnosed with AIDS" = "N_Und_HIVAIDS_M",
  "undiagnosed with CD4 500 and above" = "N_Und_500",
  "undiagnosed with CD4 below 350" = "N_Und_350",
  "deaths among the undiagnosed" = "N_Und_Dead_M",
  "time to diagnosis" = "t_diag",
  "median time to diagnosis" = "t_diag_p50",
  "diagnosis rate in CD4 category 1" = "delta1",
  "diagnosis rate in CD4 category 2" = "delta2",
  "diagnosis rate in CD4 category 3" = "delta3",
  "diagnosis rate in CD4 category 4" = "delta4")

.method <- "bootstrap order statistics"

# The rank (from 1) of a limit among n values: floor(n * fraction) + 1, at most n, the
# halves of n * fraction + 0.5 rounded away from zero as the library rounds them.
.rank <- function(n, fraction) {
  y <- n * fraction + 0.5
  r <- floor(y) + (y - floor(y) >= 0.5)
  pmax(1, pmin(n, r))
}

.fractions <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level))
    stop(.tarn_condition(sprintf("level must be one number between 0 and 1, not %s",
                                 paste(deparse(level), collapse = " ")), "tarn_value_error"))
  if (!(level > 0 && level < 1))
    stop(.tarn_condition(sprintf("level must be between 0 and 1 (0.95 for 95 %% limits), not %s",
                                 format(level)), "tarn_value_error"))
  c(round((1 - level) / 2, 12), round((1 + level) / 2, 12))
}

.tarn_condition <- function(message, class) {
  structure(class = c(class, "tarn_error", "error", "condition"), list(message = message, call = NULL))
}

# A data frame as a tibble when tibble is installed.
.as_table <- function(d) if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(d) else d

.population <- function(x, population) {
  if (!is.null(population)) return(as.character(population))
  if (!is.null(x$population)) return(x$population)
  basename(normalizePath(x$out_dir, mustWork = FALSE))
}

#' The estimates of a run as one tidy table
#'
#' One row per year and quantity: the main fit's estimate with the bootstrap's limits.
#' \code{tidy()} (of the generics/broom packages, when installed) gives the same table.
#'
#' The limits are order statistics of the bootstrap runs' values, without interpolation:
#' among the n runs in ascending order, the values of rank \eqn{\lfloor n (1 - level)/2
#' \rfloor + 1}{floor(n (1 - level) / 2) + 1} and \eqn{\lfloor n (1 + level)/2 \rfloor +
#' 1}{floor(n (1 + level) / 2) + 1} (at most n): for 200 runs at 0.95 the 6th and the 196th
#' value.  At 0.95 they are the limits of \code{Result_CI.csv}.  \code{quantile()} with its
#' default type interpolates and gives other numbers.
#'
#' @param x A \code{tarn_result}.
#' @param level The two-sided level of the limits.
#' @param population The population's name in the table (default: \code{x$population},
#'   else the output folder's name).
#' @param conf.level For \code{tidy()}: the level (broom's name of it).
#' @param ... Not used.
#' @return A tibble (a data frame without the tibble package) with the columns
#'   \code{population}, \code{year} (integer), \code{quantity} ("new infections",
#'   "undiagnosed", "\% undiagnosed", "undiagnosed in CD4 category k", "time to
#'   diagnosis", "diagnosis rate in CD4 category k", ...), \code{column} (of
#'   \code{Result_main.csv}), \code{estimate}, \code{lower}, \code{upper} (\code{NA}
#'   without a bootstrap), \code{level}, \code{method} ("bootstrap order statistics" or
#'   "none") and \code{bootstrap_runs} (the bootstrap runs behind the limits).  Tables of several
#'   populations bind with \code{rbind()} or \code{dplyr::bind_rows()}.
#' @examples
#' if (tarn_library_found()) {
#'   r <- tarn_run(config = tarn_example(), out_dir = file.path(tempdir(), "north"),
#'                 bootstrap = list(enabled = TRUE, runs = 5), quiet = TRUE)
#'   e <- tarn_estimates(r, level = 0.9)
#'   e[e$quantity == "new infections" & e$year >= 2011, ]
#' }
#' @export
tarn_estimates <- function(x, level = 0.95, population = NULL) {
  f <- .fractions(level)
  m <- x$main
  pop <- .population(x, population)
  if (is.null(m) || !nrow(m))
    return(.as_table(data.frame(population = character(), year = integer(), quantity = character(),
                                column = character(), estimate = numeric(), lower = numeric(),
                                upper = numeric(), level = numeric(), method = character(),
                                bootstrap_runs = integer())))
  b <- x$bootstrap
  runs <- if (!is.null(b) && nrow(b) && "run" %in% names(b)) length(unique(b$run)) else 0L
  q <- .quantities[.quantities %in% names(m)]
  parts <- lapply(seq_along(q), function(i) {
    col <- q[[i]]
    lower <- upper <- rep(NA_real_, nrow(m))
    if (runs && col %in% names(b)) {
      by_year <- split(b[[col]], factor(b$year, levels = m$year))
      lim <- vapply(by_year, function(v) {
        v <- sort(v)
        n <- length(v)
        if (!n) c(NA_real_, NA_real_) else v[.rank(n, f)]
      }, numeric(2))
      lower <- unname(lim[1, ])
      upper <- unname(lim[2, ])
    }
    data.frame(population = pop, year = as.integer(round(m$year)), quantity = names(q)[i],
               column = col, estimate = as.numeric(m[[col]]), lower = lower, upper = upper,
               stringsAsFactors = FALSE)
  })
  d <- do.call(rbind, parts)
  d$level <- level
  d$method <- if (runs) .method else "none"
  d$bootstrap_runs <- as.integer(runs)
  rownames(d) <- NULL
  .as_table(d)
}

#' @rdname tarn_estimates
tidy.tarn_result <- function(x, conf.level = 0.95, ...) tarn_estimates(x, level = conf.level)

#' The fit of a run in one row
#'
#' \code{glance()} of the generics/broom packages for a \code{tarn_result}.
#'
#' @param x A \code{tarn_result}.
#' @param ... Not used.
#' @return A one-row tibble (data frame): \code{population}, \code{converged},
#'   \code{deviance}, \code{df}, \code{deviance_per_df}, \code{pearson},
#'   \code{pearson_per_df}, \code{observations} (fitted data points), \code{knots},
#'   \code{failed_fits}, \code{bootstrap_runs}, \code{warnings} (their number),
#'   \code{cancelled}.
#' @examples
#' if (tarn_library_found() && requireNamespace("generics", quietly = TRUE)) {
#'   r <- tarn_run(config = tarn_example(), out_dir = file.path(tempdir(), "glance"), quiet = TRUE)
#'   generics::glance(r)
#' }
glance.tarn_result <- function(x, ...) {
  f <- x$fit
  # The knots the fit ended with are the library's outcome (not known for a folder read back).
  knots <- if (!is.null(f$knots)) f$knots else NA
  .as_table(data.frame(
    population = .population(x, NULL), converged = as.logical(f$converged), deviance = f$deviance,
    df = as.integer(f$df), deviance_per_df = f$deviance_per_df, pearson = f$pearson,
    pearson_per_df = f$pearson_per_df, observations = as.integer(f$observations),
    knots = as.integer(if (is.null(knots)) NA else knots), failed_fits = as.integer(f$failed_fits),
    bootstrap_runs = if (is.null(x$bootstrap)) 0L else length(unique(x$bootstrap$run)),
    warnings = length(x$warnings), cancelled = isTRUE(x$cancelled), stringsAsFactors = FALSE))
}

#' The data against the model
#'
#' \code{augment()} of the generics/broom packages for a \code{tarn_result}: per year and
#' data series the observed count, the model's expected observed count and their
#' difference.
#'
#' @param x A \code{tarn_result}.
#' @param ... Not used.
#' @return A tibble (data frame): \code{population}, \code{year}, \code{series} ("HIV
#'   diagnoses", "CD4 category k", "HIV/AIDS at diagnosis", "AIDS diagnoses"),
#'   \code{observed}, \code{.fitted}, \code{.resid} (observed minus fitted).
augment.tarn_result <- function(x, ...) {
  m <- .need_main(x)
  d <- do.call(rbind, lapply(.fit_series, function(s)
    data.frame(population = .population(x, NULL), year = as.integer(round(m$year)), series = s[1],
               observed = as.numeric(m[[s[2]]]), .fitted = as.numeric(m[[s[3]]]),
               stringsAsFactors = FALSE, check.names = FALSE)))
  d$.resid <- d$observed - d$.fitted
  rownames(d) <- NULL
  .as_table(d)
}

.summary_quantities <- c("new infections", "undiagnosed", "% undiagnosed")

#' Summary of a run
#'
#' Fit statistics, knots, warnings and the last years' new infections, undiagnosed and
#' \% undiagnosed with their limits.
#'
#' @param object A \code{tarn_result}.
#' @param years How many of the last years the table shows.
#' @param level The level of the limits (see \code{\link{tarn_estimates}}).
#' @param x A \code{summary.tarn_result}.
#' @param ... Not used.
#' @return A \code{summary.tarn_result}: \code{fit} (one row, as \code{glance()}),
#'   \code{warnings}, \code{table} (one row per year: for each quantity its estimate,
#'   lower and upper limit), \code{level}.
#' @examples
#' if (tarn_library_found()) {
#'   r <- tarn_run(config = tarn_example(), out_dir = file.path(tempdir(), "summary"),
#'                 bootstrap = list(enabled = TRUE, runs = 5), quiet = TRUE)
#'   summary(r)
#' }
#' @export
summary.tarn_result <- function(object, years = 5, level = 0.95, ...) {
  e <- as.data.frame(tarn_estimates(object, level))
  e <- e[e$quantity %in% .summary_quantities, , drop = FALSE]
  last <- utils::tail(sort(unique(e$year)), years)
  table <- data.frame(year = last)
  for (q in .summary_quantities) {
    s <- e[e$quantity == q, , drop = FALSE]
    s <- s[match(last, s$year), , drop = FALSE]
    table[[q]] <- s$estimate
    table[[paste(q, "lower")]] <- s$lower
    table[[paste(q, "upper")]] <- s$upper
  }
  structure(list(fit = glance.tarn_result(object), warnings = object$warnings, table = table,
                 level = level, out_dir = object$out_dir,
                 runs = if (nrow(e)) e$bootstrap_runs[1] else 0L),
            class = "summary.tarn_result")
}

#' @rdname summary.tarn_result
#' @export
print.summary.tarn_result <- function(x, ...) {
  f <- x$fit
  cat("tarn result: ", f$population, " (", x$out_dir, ")\n", sep = "")
  cat("  fit: ", if (isTRUE(f$converged)) "converged" else if (isFALSE(f$converged)) "NOT converged"
      else "not known (a folder read back)", "\n", sep = "")
  if (is.finite(f$deviance))
    cat(sprintf("  deviance %.3f on %s df (%.3f per df); Pearson %.3f\n", f$deviance, format(f$df),
                f$deviance_per_df, f$pearson))
  if (!is.na(f$knots)) cat("  knots", f$knots, "\n")
  cat(if (x$runs) sprintf("  bootstrap: %d runs, limits at %s (order statistics)\n", x$runs, format(x$level))
      else "  bootstrap: none (no limits)\n")
  if (isTRUE(f$cancelled)) cat("  CANCELLED: the tables hold what the run had written\n")
  cat("  warnings:", length(x$warnings), "\n")
  for (w in x$warnings) cat("    ", w, "\n", sep = "")
  print(format(x$table, digits = 1, nsmall = 1), row.names = FALSE)
  invisible(x)
}
