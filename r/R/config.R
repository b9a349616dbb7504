# The run configuration belongs to the run layer (libtarn_run): its sections and keys, their
# types, ranges, reasons and defaults are the layer's table, read at run time; a tarn.toml
# file is read by the layer; a named list is handed over key by key, each value written as
# the TOML text a file would hold, and checked by the layer as that line of a file would be.
# So a key added to the layer's table is known here with no edit, and a value is refused
# here exactly when the tarn program refuses it.

.tarn_state <- new.env(parent = emptyenv())

# The layer's key table (a data frame: section, name, type, range, reason, default, help).
.key_table <- function() {
  if (is.null(.tarn_state$keys)) {
    tarn_library()
    .tarn_state$keys <- .Call(C_tarn_key_table)
  }
  .tarn_state$keys
}

#' Sections and keys of the run configuration
#'
#' The keys are the run layer's (libtarn_run), read from its table when first asked for.
#'
#' @param table \code{TRUE}: the whole table as a data frame, one row per key with its
#'   \code{section}, \code{name}, \code{type}, \code{range}, \code{reason} (why the range is
#'   what it is), \code{default} (as TOML text; \code{""} when the library's own default
#'   stays) and \code{help}.
#' @return A named list: for each section the names of its keys (see
#'   docs/configuration.md); with \code{table = TRUE} the data frame.
#' @examples
#' if (tarn_library_found()) {
#'   keys <- tarn_keys(table = TRUE)
#'   keys[keys$section == "bootstrap", c("name", "type", "range")]
#' }
#' @export
tarn_keys <- function(table = FALSE) {
  t <- .key_table()
  if (isTRUE(table)) return(t)
  sections <- unique(t$section)
  stats::setNames(lapply(sections, function(s) t$name[t$section == s]), sections)
}

# The TOML text of one value as the package hands it to the layer, for a key of `type`.
.toml_value <- function(value, type = "") .Call(C_tarn_toml_value, value, type)

.config_error <- function(problems) {
  n <- length(problems)
  msg <- paste0(paste(problems, collapse = "\n"), "\n(", n, " problem", if (n != 1) "s",
                " in the configuration; nothing was run)")
  structure(class = c("tarn_config_error", "tarn_error", "error", "condition"),
            list(message = msg, call = NULL, problems = problems))
}

# A folder given to tarn_config or tarn_run is taken from the current folder at that time.
.absolute <- function(p) {
  if (is.null(p)) return(NULL)
  p <- path.expand(p)
  if (startsWith(p, "/")) p else file.path(getwd(), p)
}

# Sections given as arguments are merged key by key into those of the configuration.
.merge_sections <- function(into, sections, source) {
  for (name in names(sections)) {
    body <- sections[[name]]
    if (!is.list(body))
      stop(.config_error(sprintf("%s: the override %s = must be a list of keys of [%s]", source, name, name)))
    if (is.list(into[[name]])) into[[name]][names(body)] <- body else into[[name]] <- body
  }
  into
}

# The type of a key in the layer's table ("" for a key it does not know).
.key_type <- function(section, key) {
  t <- .key_table()
  i <- which(t$section == section & t$name == key)
  if (length(i)) t$type[i[1]] else ""
}

# Checks the shape of sections given as a list: each a named list of its keys.
.shape_problems <- function(sections) {
  if (!length(sections)) return(character())
  if (!is.list(sections) || is.null(names(sections)) || any(!nzchar(names(sections))))
    return("a configuration is a named list of sections, each a named list of its keys")
  bad <- vapply(sections, function(b) !is.list(b) || (length(b) > 0 && (is.null(names(b)) || any(!nzchar(names(b))))),
                logical(1))
  vapply(names(sections)[bad], .not_a_section, "")
}

# Why a name given a value that is not a list is refused: a section takes a list of its
# keys; any other name is no section at all, and a misspelt argument of tarn_run is
# suggested (outdir = for out_dir =).
.not_a_section <- function(name) {
  sections <- unique(.key_table()$section)
  if (name %in% sections) return(sprintf("[%s] must be a table (a section): a named list of its keys", name))
  args <- setdiff(names(formals(tarn_run)), c("...", "config"))
  near <- args[utils::adist(name, args) <= 2]
  near_section <- sections[utils::adist(name, sections) <= 2]
  sprintf("%s = is neither an argument nor a section of the configuration (sections: %s)%s", name,
          paste(sections, collapse = ", "),
          if (length(near)) sprintf(" (did you mean %s = ?)", near[1])
          else if (length(near_section)) sprintf(" (did you mean the section %s = ?)", near_section[1]) else "")
}

# Each key of the sections handed to the layer as the TOML text of its value, in the order
# of the layer's table.  Returns the problems (the layer's reasons).
.set_keys <- function(handle, sections) {
  problems <- character()
  entries <- list()
  for (section in names(sections))
    for (key in names(sections[[section]]))
      if (!is.null(sections[[section]][[key]])) entries[[length(entries) + 1L]] <- c(section, key)
  t <- .key_table()
  at <- vapply(entries, function(e) match(paste(e, collapse = "\r"), paste(t$section, t$name, sep = "\r")), integer(1))
  for (j in order(at, na.last = TRUE)) {
    e <- entries[[j]]
    why <- .Call(C_tarn_config_set, handle, e[1], e[2], .key_type(e[1], e[2]), sections[[e[1]]][[e[2]]])
    if (!is.null(why)) problems <- c(problems, why)
  }
  problems
}

# The problems of the whole configuration once its keys are set: the checks between keys
# (intervals with its breakpoints and matrix, ci_lower below ci_upper, ...), each named
# where its value came from (FILE:LINE for a file's, the key for one set).
.validate <- function(handle, refused = character()) {
  if (.Call(C_tarn_config_validate, handle) && !length(refused)) return(character())
  unique(c(refused, .Call(C_tarn_config_errors, handle)))
}

# A configuration from its recipe: the file or list it came from, the sections given as
# arguments and the folders.  The recipe is kept so that a configuration can be changed
# (new sections merged in) or rebuilt after a saved session, whose handle is gone.
.build_config <- function(recipe) {
  # The layer reads the configuration: load it first (once a session), whichever function
  # of the package is called first (tarn_check and tarn_config as well as tarn_run).
  tarn_library()
  config <- recipe$config
  if (is.character(config) && length(config) == 1L && !is.na(config)) {
    source <- config
    handle <- .Call(C_tarn_config_new)
    problems <- if (.Call(C_tarn_config_load_file, handle, config)) character() else .Call(C_tarn_config_errors, handle)
    given <- recipe$sections
    problems <- c(problems, .shape_problems(given))
    if (!length(problems) && length(given)) problems <- .validate(handle, .set_keys(handle, given))
  } else if (is.list(config)) {
    # A fresh handle built key by key: relative paths from the current folder.
    source <- "<list>"
    given <- .merge_sections(config, recipe$sections, source)
    problems <- .shape_problems(given)
    if (!length(problems)) {
      handle <- .Call(C_tarn_config_new)
      problems <- .validate(handle, .set_keys(handle, given))
    }
  } else {
    stop(.config_error("a configuration is a path to a tarn.toml file or a named list of sections"))
  }
  if (length(problems)) stop(.config_error(unique(problems)))
  if (!is.null(recipe$data_dir) || !is.null(recipe$out_dir)) {
    if (!.Call(C_tarn_config_set_folders, handle, recipe$data_dir, recipe$out_dir))
      stop(.config_error("the run layer refused the folders"))
  }
  t <- .key_table()
  values <- lapply(stats::setNames(nm = unique(t$section)), function(s) {
    keys <- t$name[t$section == s]
    stats::setNames(lapply(keys, function(k) .Call(C_tarn_config_value, handle, s, k)), keys)
  })
  structure(list(source = source, recipe = recipe, handle = handle, values = values,
                 text = .Call(C_tarn_config_text, handle)),
            class = "tarn_settings")
}

# The layer's handle of a configuration, rebuilt when it is gone (a configuration saved
# with the session and loaded again).
.handle <- function(settings) {
  h <- settings$handle
  if (.Call(C_tarn_config_alive, h)) return(h)
  .build_config(settings$recipe)$handle
}

#' Read and check a run configuration
#'
#' The run layer reads and checks the configuration as the tarn program does: the keys, types
#' and ranges of its table, a file's problems named as \code{FILE:LINE: [section] key: ...}.
#'
#' @param ... Sections merged key by key into the configuration, e.g.
#'   \code{fit = list(max_iterations = 50)}.  Unnamed arguments are \code{config},
#'   \code{data_dir} and \code{out_dir} in this order (those not given by name).
#' @param config A path to a \code{tarn.toml} file (relative paths in it are taken from the
#'   file's folder) or a named list of sections with their keys, as described in
#'   docs/configuration.md.  Each value of a list is written as TOML: numbers (whole numbers
#'   where the key wants one), texts, \code{TRUE}/\code{FALSE}, vectors as arrays, matrices
#'   as one array per row, named lists as inline tables; or what \code{\link{tarn_config}}
#'   returned.
#' @param data_dir,out_dir Input and output folders replacing \code{[data] input_dir} and
#'   \code{[output] dir} (relative to the current folder).
#' @return The checked settings (class \code{tarn_settings}): \code{values}, for each
#'   section and key the value in force as TOML text (\code{""}: the library's default),
#'   and \code{text}, the whole configuration in force.  A bad configuration raises an
#'   error of class \code{tarn_config_error} that names every problem.
#'
#'   Arguments are matched by their full names only: \code{data = list(...)} is the
#'   section [data], not \code{data_dir}.
#' @examples
#' if (tarn_library_found()) {
#'   s <- tarn_config(config = tarn_example(), incidence = list(knots = 3))
#'   s$values$incidence$knots
#'   try(tarn_config(config = tarn_example(), fit = list(distribution = "Poisson")))
#' }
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
    recipe <- config$recipe
    recipe$sections <- .merge_sections(recipe$sections, overrides, config$source)
  } else {
    recipe <- list(config = config, sections = overrides)
  }
  if (!is.null(data_dir)) recipe$data_dir <- .absolute(data_dir)
  if (!is.null(out_dir)) recipe$out_dir <- .absolute(out_dir)
  .build_config(recipe)
}

#' The settings of a configuration
#'
#' The library's setters are called by the run layer, from its one table of keys; this lists
#' what the layer will hand over.
#'
#' @param settings What \code{\link{tarn_config}} returned.
#' @return A data frame with one row per key: \code{section}, \code{key} and \code{value},
#'   the value in force as TOML text (\code{""}: the library's own default stays).
#' @examples
#' if (tarn_library_found()) head(tarn_setter_calls(tarn_config(config = tarn_example())))
#' @export
tarn_setter_calls <- function(settings) {
  settings <- .load_config(settings, NULL, NULL, list())
  rows <- lapply(names(settings$values), function(s) {
    v <- settings$values[[s]]
    data.frame(section = rep(s, length(v)), key = names(v),
               value = vapply(v, function(x) if (is.null(x)) "" else x, ""), row.names = NULL)
  })
  do.call(rbind, rows)
}

#' @export
print.tarn_settings <- function(x, ...) {
  cat("tarn configuration from ", x$source, "\n", x$text, if (!endsWith(x$text, "\n")) "\n", sep = "")
  invisible(x)
}
