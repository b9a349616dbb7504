# The run configuration: the sections and keys of a tarn.toml file, checked the way the
# tarn program checks them, and turned into the library's setter calls.
#
# Every key is one entry of .tarn_keys: how its value is read and which setter receives
# it.  The program's defaults for keys that are left out (the incidence method on, spline
# type 2, the 2.5 % and 97.5 % limits) are the entries' `default`; any other key left out
# keeps the library's default because no setter is called.  The package's tests run the
# program and this code on the same files and compare the settings the library logs.

.key <- function(kind, setter, lo = NULL, hi = NULL, why = NULL, default = NULL,
                 maxlen = 0L, choices = NULL, sig = NULL) {
  list(kind = kind, setter = setter, lo = lo, hi = hi, why = why, default = default,
       maxlen = maxlen, choices = choices, sig = sig)
}
.int <- function(lo, hi, setter, why = NULL, default = NULL) .key("int", setter, lo, hi, why, default, sig = "i")
.bool <- function(setter, default = NULL) .key("bool", setter, default = default, sig = "i")
.real <- function(lo, hi, setter, why = NULL, default = NULL) .key("real", setter, lo, hi, why, default, sig = "d")
.text <- function(maxlen, setter) .key("text", setter, maxlen = maxlen, sig = "s")
.years <- function(lo_setter, hi_setter) .key("years", c(lo_setter, hi_setter), sig = "d")

# Sections and keys in the order of the program's configuration reader.
.tarn_keys <- list(
  period = list(
    first_year = .int(1000, 3000, "tarnSetMinYear"),
    last_year = .int(1000, 3000, "tarnSetMaxYear")),
  data = list(
    input_dir = .key("path", "tarnSetModelInputDataPath", default = ".", sig = "s"),
    country = .text(4L, "tarnSetModelCountry"),
    population_group = .int(0, 8, "tarnSetModelType", "the library knows population groups 0 to 8"),
    model_version = .text(5L, "tarnSetModelVersion"),
    list_separator = .text(9L, "tarnSetListSeparator"),
    decimal_separator = .text(9L, "tarnSetDecimalSeparator")),
  fit_windows = list(
    hiv = .years("tarnSetFitPosMinYear", "tarnSetFitPosMaxYear"),
    cd4 = .years("tarnSetFitPosCD4MinYear", "tarnSetFitPosCD4MaxYear"),
    hiv_aids = .years("tarnSetFitAIDSPosMinYear", "tarnSetFitAIDSPosMaxYear"),
    aids = .years("tarnSetFitAIDSMinYear", "tarnSetFitAIDSMaxYear")),
  fit = list(
    distribution = .key("choice", "tarnSetModelFitDist", choices = c(poisson = 1L, negative_binomial = 2L),
                        sig = "i"),
    dispersion = .real(1e-6, 1e300, "tarnSetRDisp", "the dispersion must be positive"),
    max_iterations = .int(1, 100, "tarnSetNIterMax", "the fit keeps the objective of at most 100 iterations"),
    random_start = .bool("tarnSetStartRandom"),
    solver = .key("choice", "tarnSetSolver", choices = c(default = 0L, fast = 1L), sig = "i"),
    strategy = .key("choice", "tarnSetFitStrategy", choices = c(standard = 0L, robust = 1L),
                    default = 1L, sig = "i")),
  incidence = list(
    enabled = .bool("tarnSetModelDoIncidenceMethod", default = TRUE),
    knots = .int(0, 14, "tarnSetModelNoKnots", "knots + 4 spline weights, and the library holds at most 18"),
    # The library's default type 0 evaluates no incidence curve at all.
    spline_type = .int(0, 3, "tarnSetSplineType", default = 2L),
    first_weight_zero = .bool("tarnSetStartIncZero"),
    last_weight_fixed = .bool("tarnSetMaxIncCorr"),
    auto_fix_leading = .bool("tarnSetAutoThetaFix"),
    start_weight_reset = .key("weights", "tarnSetModelTheta", sig = "ii")),
  diagnosis_rates = list(
    intervals = .int(1, 21, "tarnSetModelNoTime", "the time grid holds at most 21 periods"),
    breakpoints = .key("breakpoints", "tarnSetModelTc", sig = "iiddd"),
    matrix = .key("matrix", "tarnSetModelDelta", sig = "iii"),
    delta4_factor = .real(0, 1e6, "tarnSetDelta4Fac", "a rate cannot be negative")),
  progression = list(
    preset = .int(1, 4, "tarnSetModelCD4Rate", "the library has presets 1 to 4")),
  bootstrap = list(
    enabled = .bool("tarnSetModelDoBS"),
    runs = .int(1, 1000, "tarnSetModelNoBootstrap", "the library stores at most 1000 runs"),
    first_run = .int(0, NULL, "tarnSetModelNoRunBS", "a run number of the series (0 = start afresh)"),
    ci_lower = .real(0, 1, "tarnSetCILowerBoundPerc", "a fraction such as 0.025", default = 0.025),
    ci_upper = .real(0, 1, "tarnSetCIUpperBoundPerc", "a fraction such as 0.975", default = 0.975),
    seed = .int(-2147483647, 2147483647, "tarnSetRandomSeed",
                "a 32-bit seed (0 = a seed from the time of day)"),
    scheme = .key("choice", "tarnSetBootstrapScheme",
                  choices = c(auto = 0L, independent = 1L, shared = 2L), sig = "i")),
  reestimation = list(
    enabled = .bool("tarnSetModelDoLHS"),
    first_run = .int(0, 250, "tarnSetModelNoRunLHS", "the library makes 250 re-estimation runs")),
  london = list(
    enabled = .bool("tarnSetModelDoLondonMethod"),
    aids_data = .bool("tarnSetModelDoLondonType1Method"),
    symptom_data = .bool("tarnSetModelDoLondonType2Method"),
    data_type = .int(1, 2, "tarnSetLMType"),
    rate_weight = .real(0, 1e6, "tarnSetLMRateW"),
    draws = .int(1, 1e7, "tarnSetLMNoBootstrap", "at least one draw; at most ten million"),
    years = .years("tarnSetFitLMMinYear", "tarnSetFitLMMaxYear")),
  output = list(
    dir = .key("path", "tarnSetModelOutputResultsPath", default = "results", sig = "s")),
  run = list(
    threads = .int(0, 1024, "tarnSetThreads", "0 = every core", default = 0))
)

# The program hands over the data settings first, then the model period, then the rest.
.apply_order <- c("data", "period", setdiff(names(.tarn_keys), c("data", "period")))

#' Sections and keys of the run configuration
#'
#' @return A named list: for each section the names of its keys (see docs/configuration.md).
#' @export
tarn_keys <- function() lapply(.tarn_keys, names)

.path_limit <- 259L
.longest_output_name <- nchar("/Result_main_ConfIntervals.csv")
.longest_input_name <- nchar("/HIV_CD4_LM_1_9.csv")

.type_name <- function(v) {
  if (identical(attr(v, "toml_type"), "nul")) return("a text")
  if (!is.null(attr(v, "toml_type"))) return("a date or time")
  if (is.list(v)) return(if (!is.null(names(v))) "a table" else "a list")
  if (length(v) != 1L) return("a list")
  if (is.character(v)) return("a text")
  if (is.logical(v)) return("true/false")
  if (is.numeric(v)) return(if (is.finite(v) && v == round(v)) "a whole number" else "a decimal number")
  class(v)[1]
}

.is_whole <- function(v) is.numeric(v) && length(v) == 1L && !is.na(v) && is.finite(v) && v == round(v)
.is_number <- function(v) is.numeric(v) && length(v) == 1L && !is.na(v)
.num <- function(v) format(v, digits = 15, scientific = FALSE, trim = TRUE)
.items <- function(v) if (is.list(v)) v else as.list(v)
.is_seq <- function(v) (is.list(v) && is.null(names(v))) || (is.atomic(v) && !is.character(v) && length(v) != 1L) ||
  (is.numeric(v) && length(v) == 1L)

# Joins and normalises a path without resolving links, as the program does.
.resolve <- function(base, p) {
  p <- path.expand(p)
  full <- if (startsWith(p, "/")) p else file.path(base, p)
  parts <- strsplit(full, "/", fixed = TRUE)[[1]]
  out <- character()
  for (x in parts) {
    if (x == "" || x == ".") next
    if (x == "..") {
      if (length(out)) out <- out[-length(out)]
    } else out <- c(out, x)
  }
  paste0("/", paste(out, collapse = "/"))
}

# The text the library is given for a folder: absolute, or relative to the current folder
# when that is shorter (the library keeps at most 254 characters).
.path_text <- function(p) {
  if (nchar(p) <= 200) return(p)
  here <- strsplit(.resolve(getwd(), "."), "/", fixed = TRUE)[[1]][-1]
  there <- strsplit(p, "/", fixed = TRUE)[[1]][-1]
  common <- 0L
  while (common < min(length(here), length(there)) && here[common + 1L] == there[common + 1L])
    common <- common + 1L
  rel <- paste(c(rep("..", length(here) - common), there[seq_along(there) > common]), collapse = "/")
  if (rel == "") rel <- "."
  if (nchar(rel) < nchar(p)) rel else p
}

.reader <- function(source) {
  problems <- character()
  list(
    error = function(what) { problems <<- c(problems, paste0(source, ": ", what)); NULL },
    problems = function() problems)
}

.outside <- function(rd, where, v, spec) {
  hi <- if (is.null(spec$hi)) "..." else .num(spec$hi)
  rd$error(paste0(where, " = ", .num(v), " is outside ", .num(spec$lo), "..", hi,
                  if (!is.null(spec$why)) paste0(": ", spec$why) else ""))
}

.number <- function(rd, v, where) {
  if (!.is_number(v) || !is.null(attr(v, "toml_type")))
    return(rd$error(paste0(where, ": must be a number, not ", .type_name(v))))
  if (!is.finite(v)) return(rd$error(paste0(where, ": must be a finite number")))
  as.numeric(v)
}

.read_value <- function(rd, section, key, spec, v) {
  where <- paste0("[", section, "] ", key)
  switch(spec$kind,
    int = {
      if (!.is_whole(v) || !is.null(attr(v, "toml_type")))
        return(rd$error(paste0(where, ": must be a whole number, not ", .type_name(v))))
      if ((!is.null(spec$lo) && v < spec$lo) || (!is.null(spec$hi) && v > spec$hi))
        return(.outside(rd, where, v, spec))
      as.integer(v)
    },
    bool = {
      if (!is.logical(v) || length(v) != 1L || is.na(v))
        return(rd$error(paste0(where, ": must be true or false, not ", .type_name(v))))
      v
    },
    real = {
      x <- .number(rd, v, where)
      if (is.null(x)) return(NULL)
      if (x < spec$lo || x > spec$hi) return(.outside(rd, where, x, spec))
      x
    },
    text = , path = {
      # R's texts cannot hold a NUL; the TOML reader marks one (the library's C string
      # would end there: a path would name another folder than the one checked).
      if (identical(attr(v, "toml_type"), "nul"))
        return(rd$error(paste0(where, ": contains a NUL character (\\u0000)")))
      if (!is.character(v) || length(v) != 1L || is.na(v) || !is.null(attr(v, "toml_type")))
        return(rd$error(paste0(where, ": must be a text in quotes, not ", .type_name(v))))
      limit <- if (spec$maxlen > 0) spec$maxlen else 4096L
      if (nchar(v, type = "chars") > limit)
        return(rd$error(sprintf('%s = "%s" is longer than %d characters', where, v, limit)))
      v
    },
    choice = {
      if (is.character(v) && length(v) == 1L && v %in% names(spec$choices)) return(spec$choices[[v]])
      rd$error(paste0(where, ": must be ", paste0('"', names(spec$choices), '"', collapse = " or ")))
    },
    years = {
      items <- .items(v)
      if (!.is_seq(v) || length(items) != 2L)
        return(rd$error(paste0(where, ": must be a pair of years [first, last], e.g. [1996, 2015]")))
      lo <- .number(rd, items[[1]], paste(where, "first year"))
      hi <- .number(rd, items[[2]], paste(where, "last year"))
      if (is.null(lo) || is.null(hi)) NULL else c(lo, hi)
    },
    v)   # lists whose checks need other keys: read in .cross_checks
}

.read_weights <- function(rd, v, n_splines) {
  if (!.is_seq(v) && length(v) != 0L)
    return(rd$error("[incidence] start_weight_reset: must be a list of weight numbers"))
  out <- integer()
  for (e in .items(v)) {
    if (!.is_whole(e) || e < 1 || e > n_splines) {
      rd$error(sprintf("[incidence] start_weight_reset: entries must be weight numbers 1..%d (knots + 4)", n_splines))
      next
    }
    out <- c(out, as.integer(e))
  }
  out
}

# Breakpoints as a list of c(year, sample, lo, hi); a plain year is fixed.
.read_breakpoints <- function(rd, v) {
  where <- "[diagnosis_rates] breakpoints"
  if (!.is_seq(v)) return(rd$error(paste0(where, ": must be a list of years, e.g. [1980, 1995, 2005]")))
  out <- list()
  items <- .items(v)
  for (i in seq_along(items)) {
    e <- items[[i]]
    ew <- paste(where, "entry", i)
    if (is.list(e)) {
      for (k in setdiff(names(e), c("year", "range", "sample")))
        rd$error(sprintf("%s: unknown key '%s' (known: year, range, sample)", ew, k))
      if (is.null(e$year)) {
        rd$error(paste0(ew, ": needs a year, e.g. {year = 1995, range = [1993, 1997]}"))
        next
      }
      year <- .number(rd, e$year, paste(ew, "year"))
      if (is.null(year)) next
      lo <- hi <- year
      smp <- 0L
      if (!is.null(e$range)) {
        r <- .items(e$range)
        if (length(r) != 2L) {
          rd$error(paste0(ew, " range: must be a pair [lowest, highest]"))
          next
        }
        lo <- .number(rd, r[[1]], paste(ew, "range"))
        hi <- .number(rd, r[[2]], paste(ew, "range"))
        if (is.null(lo) || is.null(hi)) next
        if (lo > year || hi < year) {
          rd$error(paste0(ew, ": the range must contain the year"))
          next
        }
        smp <- 1L
      }
      if (!is.null(e$sample)) {
        if (!is.logical(e$sample) || length(e$sample) != 1L || is.na(e$sample)) {
          rd$error(paste0(ew, " sample: must be true or false"))
          next
        }
        smp <- if (e$sample) 1L else 0L
      }
    } else {
      year <- .number(rd, e, ew)
      if (is.null(year)) next
      lo <- hi <- year
      smp <- 0L
    }
    if (length(out) && year < out[[length(out)]][1]) {
      rd$error(paste0(ew, ": the period starts must not decrease"))
      next
    }
    out[[length(out) + 1L]] <- c(year, smp, lo, hi)
  }
  out
}

.read_matrix <- function(rd, v, cols) {
  where <- "[diagnosis_rates] matrix"
  if (is.matrix(v)) v <- lapply(seq_len(nrow(v)), function(i) v[i, ])
  if (!is.list(v) || !is.null(names(v))) return(rd$error(paste0(where, ": must be a list of rows, one per stage")))
  if (length(v) > 5L)
    return(rd$error(sprintf("%s: has %d rows; at most 5 (CD4 categories 1 to 4, then AIDS)", where, length(v))))
  rows <- list()
  used <- integer()
  ok <- TRUE
  for (s in seq_along(v)) {
    row <- v[[s]]
    rw <- paste(where, "row", s)
    if (!(is.numeric(row) || is.list(row))) {
      rd$error(paste0(rw, ": must be a list of parameter numbers"))
      ok <- FALSE
      next
    }
    if (length(row) != cols) {
      rd$error(sprintf("%s: has %d entries but intervals = %d (one entry per period)", rw, length(row), cols))
      ok <- FALSE
      next
    }
    r <- integer()
    items <- .items(row)
    for (j in seq_along(items)) {
      e <- items[[j]]
      ew <- paste(rw, "entry", j)
      if (!.is_whole(e)) {
        rd$error(paste0(ew, ": must be a whole number, not ", .type_name(e)))
        ok <- FALSE
        next
      }
      if (e < 0 || e > 153) {
        rd$error(sprintf("%s = %s is outside 0..153 (the library holds 153 rate parameters)", ew, .num(e)))
        ok <- FALSE
        next
      }
      if (e > 0) used <- union(used, as.integer(e))
      r <- c(r, as.integer(e))
    }
    rows[[length(rows) + 1L]] <- r
  }
  # The fit vector holds parameters 1..n in order: a number left out would leave a
  # parameter that is counted but never estimated.
  used <- sort(used)
  if (ok && length(used) && any(used != seq_along(used))) {
    missing <- which(used != seq_along(used))[1]
    rd$error(sprintf("%s: parameter numbers must run 1, 2, 3, ... without gaps; %d is missing", where, missing))
    ok <- FALSE
  }
  if (ok) rows else NULL
}

.setting <- function(settings, section, key, default = NULL) {
  v <- settings$values[[section]][[key]]
  if (!is.null(v)) return(v)
  d <- .tarn_keys[[section]][[key]]$default
  if (!is.null(d)) d else default
}

.parse_config <- function(config, source, base) {
  rd <- .reader(source)
  values <- list()
  if (!is.list(config) || (length(config) && is.null(names(config))))
    stop(.config_error(paste0(source, ": a configuration is a named list of sections")))
  for (name in names(config)) {
    body <- config[[name]]
    if (!name %in% names(.tarn_keys)) {
      kind <- if (is.list(body)) sprintf("section [%s]", name) else sprintf("key '%s'", name)
      rd$error(sprintf("unknown %s (sections: %s)", kind, paste(names(.tarn_keys), collapse = ", ")))
      next
    }
    if (!is.list(body) || (length(body) && is.null(names(body)))) {
      rd$error(sprintf("[%s] must be a table (a section)", name))
      next
    }
    known <- .tarn_keys[[name]]
    sec <- list()
    for (key in names(body)) {
      if (!key %in% names(known)) {
        rd$error(sprintf("[%s] %s: unknown key (known in [%s]: %s)", name, key, name,
                         paste(names(known), collapse = ", ")))
        next
      }
      v <- body[[key]]
      if (is.null(v)) next
      got <- .read_value(rd, name, key, known[[key]], v)
      if (!is.null(got)) sec[[key]] <- got
    }
    values[[name]] <- sec
  }
  s <- list(source = source, base_dir = base, values = values)
  s <- .cross_checks(rd, s, config)
  if (length(rd$problems())) stop(.config_error(rd$problems()))
  structure(s, class = "tarn_settings")
}

.cross_checks <- function(rd, s, raw) {
  v <- s$values
  period <- v$period
  if (is.null(period$last_year) && is.null(raw$period$last_year))
    rd$error("[period] last_year is required (the end of the model period)")
  if (!is.null(period$last_year)) {
    first <- if (is.null(period$first_year)) 1980L else period$first_year
    span <- period$last_year - first
    if (span < 1 || span > 49) {
      rd$error(sprintf("[period] last_year = %d with first_year = %d spans %d years; the model period must span 1..49 years",
                       period$last_year, first, span))
      s$values$period$last_year <- NULL
    }
  }
  inc <- v$incidence
  if ("start_weight_reset" %in% names(inc)) {
    knots <- if (is.null(inc$knots)) 4L else inc$knots
    s$values$incidence$start_weight_reset <- .read_weights(rd, inc$start_weight_reset, knots + 4L)
  }
  dr <- v$diagnosis_rates
  intervals <- if (is.null(dr$intervals)) 6L else dr$intervals
  if (!is.null(dr$breakpoints)) {
    bp <- .read_breakpoints(rd, dr$breakpoints)
    s$values$diagnosis_rates$breakpoints <- bp
    if (length(bp) && length(bp) != intervals)
      rd$error(sprintf("[diagnosis_rates] breakpoints: has %d start years but intervals = %d (one start year per period)",
                       length(bp), intervals))
  }
  if (!is.null(dr$matrix)) s$values$diagnosis_rates$matrix <- .read_matrix(rd, dr$matrix, intervals)
  bs <- v$bootstrap
  runs <- if (is.null(bs$runs)) 200L else bs$runs
  if (!is.null(bs$first_run) && bs$first_run > runs)
    rd$error(sprintf("[bootstrap] first_run = %d is outside 0..%d: a run number of the series (0 = start afresh)",
                     bs$first_run, runs))
  if (.setting(s, "bootstrap", "ci_lower") >= .setting(s, "bootstrap", "ci_upper"))
    rd$error("[bootstrap] ci_lower must be below ci_upper")
  s$input_dir <- .resolve(s$base_dir, .setting(s, "data", "input_dir"))
  s$output_dir <- .resolve(s$base_dir, .setting(s, "output", "dir"))
  if (nchar(.path_text(s$input_dir)) + .longest_input_name > .path_limit)
    rd$error(sprintf("[data] input_dir: the folder path %s is too long (the library joins paths of at most 259 characters)",
                     s$input_dir))
  if (nchar(.path_text(s$output_dir)) + .longest_output_name > .path_limit)
    rd$error(sprintf("[output] dir: the folder path %s is too long (the library joins paths of at most 259 characters)",
                     s$output_dir))
  s
}

.config_error <- function(problems) {
  n <- length(problems)
  msg <- paste0(paste(problems, collapse = "\n"), "\n(", n, " problem", if (n != 1) "s", " in the configuration; nothing was run)")
  structure(class = c("tarn_config_error", "error", "condition"),
            list(message = msg, call = NULL, problems = problems))
}

#' The library setter calls of a configuration
#'
#' @param settings What \code{\link{tarn_config}} returned.
#' @return A list of setter calls, each \code{list(name, signature, args)}, in the order
#'   the tarn program makes them.
#' @export
tarn_setter_calls <- function(settings) {
  call <- function(name, sig, ...) list(name, sig, list(...))
  out <- list(call("tarnSetModelInputDataPath", "s", .path_text(settings$input_dir)),
              call("tarnSetModelOutputResultsPath", "s", .path_text(settings$output_dir)))
  for (section in .apply_order) {
    for (key in names(.tarn_keys[[section]])) {
      spec <- .tarn_keys[[section]][[key]]
      if (spec$kind == "path") next
      value <- .setting(settings, section, key)
      if (is.null(value)) next
      add <- switch(spec$kind,
        years = list(call(spec$setter[1], "d", value[1]), call(spec$setter[2], "d", value[2])),
        weights = lapply(value, function(i) call(spec$setter, "ii", i, 1L)),
        breakpoints = lapply(seq_along(value), function(j) {
          b <- value[[j]]
          call(spec$setter, "iiddd", j, as.integer(b[2]), b[1], b[3], b[4])
        }),
        matrix = unlist(lapply(seq_along(value), function(si) lapply(seq_along(value[[si]]), function(j)
          call(spec$setter, "iii", si, j, value[[si]][j]))), recursive = FALSE),
        bool = list(call(spec$setter, "i", if (isTRUE(value)) 1L else 0L)),
        real = list(call(spec$setter, "d", as.numeric(value))),
        list(call(spec$setter, spec$sig, value)))
      out <- c(out, add)
    }
  }
  out
}

#' Read and check a run configuration
#'
#' @param ... Sections merged key by key into the configuration, e.g.
#'   \code{fit = list(max_iterations = 50)}.  Unnamed arguments are \code{config},
#'   \code{data_dir} and \code{out_dir} in this order (those not given by name).
#' @param config A path to a \code{tarn.toml} file (relative paths in it are taken from the
#'   file's folder) or a named list of sections with their keys (relative paths from the
#'   current folder), as described in docs/configuration.md.
#' @param data_dir,out_dir Input and output folders replacing \code{[data] input_dir} and
#'   \code{[output] dir} (relative to the current folder).
#' @return The checked settings (class \code{tarn_settings}).  A bad configuration raises an
#'   error of class \code{tarn_config_error} that names every problem.
#'
#'   Arguments are matched by their full names only: \code{data = list(...)} is the
#'   section [data], not \code{data_dir}.
#' @export
tarn_config <- function(..., config, data_dir = NULL, out_dir = NULL) {
  a <- .arguments(list(...), .given(config = if (!missing(config)) list(config),
                                    data_dir = if (!missing(data_dir)) list(data_dir),
                                    out_dir = if (!missing(out_dir)) list(out_dir)))
  .load_config(a$config, a$data_dir, a$out_dir, a$sections)
}

# The arguments of tarn_config and tarn_run are matched by their full names only.  R gives a
# named argument to a formal it abbreviates when that formal comes before `...`, so
# `data = list(...)`, the [data] section, became data_dir: the formals follow `...`, and
# the unnamed arguments are config, data_dir and out_dir in this order, as when these came
# first.  given: the ones given by name, each wrapped in a list (NULL: not given).
.given <- function(...) Filter(Negate(is.null), list(...))

.arguments <- function(dots, given) {
  nm <- names(dots)
  if (is.null(nm)) nm <- rep("", length(dots))
  free <- setdiff(c("config", "data_dir", "out_dir"), names(given))
  unnamed <- which(!nzchar(nm))
  take <- unnamed[seq_len(min(length(unnamed), length(free)))]
  out <- lapply(given, `[[`, 1L)
  out[free[seq_along(take)]] <- dots[take]
  if (!"config" %in% names(out))
    stop("the configuration is missing: a tarn.toml file or a named list of sections (config)", call. = FALSE)
  out$sections <- dots[setdiff(seq_along(dots), take)]
  out
}

.load_config <- function(config, data_dir, out_dir, overrides) {
  if (inherits(config, "tarn_settings")) {
    if (!length(overrides) && is.null(data_dir) && is.null(out_dir)) return(config)
    config <- .settings_as_list(config)
  }
  if (is.character(config) && length(config) == 1L) {
    path <- config
    source <- path
    if (dir.exists(path)) {
      hint <- if (file.exists(file.path(path, "tarn.toml"))) sprintf(" (did you mean %s?)", file.path(path, "tarn.toml")) else ""
      stop(.config_error(sprintf("%s: is a folder, not a configuration file%s", path, hint)))
    }
    if (!file.exists(path)) stop(.config_error(sprintf("%s: no such configuration file", path)))
    parsed <- .Call(C_tarn_read_toml, path.expand(path))
    if (!is.null(parsed$error))
      stop(.config_error(paste0(path, ":", sub("^line ([0-9]+): ", "\\1: not valid TOML: ", parsed$error))))
    raw <- parsed$value
    base <- dirname(.resolve(getwd(), path.expand(path)))
  } else if (is.list(config)) {
    raw <- config
    source <- "<list>"
    base <- .resolve(getwd(), ".")
  } else {
    stop(.config_error("a configuration is a path to a tarn.toml file or a named list of sections"))
  }
  for (section in names(overrides)) {
    body <- overrides[[section]]
    if (!is.list(body)) stop(.config_error(sprintf("%s: the override %s = must be a list of keys of [%s]", source, section, section)))
    if (is.list(raw[[section]])) raw[[section]][names(body)] <- body else raw[[section]] <- body
  }
  if (!is.null(data_dir)) raw$data$input_dir <- .resolve(getwd(), data_dir)
  if (!is.null(out_dir)) raw$output$dir <- .resolve(getwd(), out_dir)
  .parse_config(raw, source, base)
}

# Settings back as a configuration list with absolute folders.
.settings_as_list <- function(s) {
  v <- s$values
  v$data$input_dir <- s$input_dir
  v$output$dir <- s$output_dir
  for (key in names(v$fit)) {
    spec <- .tarn_keys$fit[[key]]
    if (!is.null(spec) && spec$kind == "choice")
      v$fit[[key]] <- names(spec$choices)[match(v$fit[[key]], spec$choices)]
  }
  if (!is.null(v$diagnosis_rates$breakpoints))
    v$diagnosis_rates$breakpoints <- lapply(v$diagnosis_rates$breakpoints, function(b)
      list(year = b[1], range = c(b[3], b[4]), sample = b[2] == 1))
  v
}

#' @export
print.tarn_settings <- function(x, ...) {
  cat("tarn configuration from ", x$source, "\n  input folder  ", x$input_dir,
      "\n  output folder ", x$output_dir, "\n", sep = "")
  invisible(x)
}
