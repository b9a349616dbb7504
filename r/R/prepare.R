# From a case-based line list to the model's inputs, as `tarn prepare` does.  The rules are
# the run layer's (docs/linelist.md); this file hands the line list to the tarn program - a
# file as it is, a data.frame written as CSV into a temporary folder - and reads back what
# the preparation wrote.

# The tarn program: `program`, else TARN_PROGRAM, else the one beside the library the package
# uses (a build folder holds both), else the one on the search path.
.tarn_program <- function(program = NULL, library = NULL) {
  if (!is.null(program)) return(program)
  env <- Sys.getenv("TARN_PROGRAM")
  if (nzchar(env)) return(env)
  lib <- try(tarn_library(library), silent = TRUE)
  if (!inherits(lib, "try-error")) {
    beside <- file.path(dirname(as.character(lib)), "tarn")
    if (file.exists(beside)) return(beside)
  }
  found <- Sys.which("tarn")
  if (nzchar(found)) return(unname(found))
  stop("the tarn program was not found: set TARN_PROGRAM or pass program = ...", call. = FALSE)
}

# A data.frame as the line list's CSV: dates as ISO dates, missing values as empty cells.
.linelist_csv <- function(data, file) {
  for (name in names(data)) {
    if (inherits(data[[name]], "POSIXt")) data[[name]] <- format(data[[name]], "%Y-%m-%d")
    else if (inherits(data[[name]], "Date")) data[[name]] <- format(data[[name]], "%Y-%m-%d")
  }
  utils::write.csv(data, file, row.names = FALSE, na = "", fileEncoding = "UTF-8")
}

#' Prepare a line list into the model's input folders
#'
#' One folder per population - the total, and with \code{by} one per stratum of those
#' columns - each with the yearly count files, the London method's band files and a
#' \code{tarn.toml} that runs as it is (\code{tarn_run(prepared$folders$config[1])}), and beside
#' them an account of every row.  The rules are those of \code{tarn prepare}
#' (docs/linelist.md): this function runs the tarn program on the line list.
#'
#' @param data A data.frame of the line list (one row per diagnosed person), or the path of a
#'   CSV file.
#' @param by Columns that make populations: any of \code{"sex"}, \code{"age_group"},
#'   \code{"transmission"}, \code{"region_of_origin"}.
#' @param out_dir The folder for the population folders; it is changed only when the whole
#'   preparation succeeds.
#' @param config A TOML file whose \code{[linelist]} keys map columns and codes (its other keys
#'   go into every tarn.toml).
#' @param ... The \code{[linelist]} keys (docs/configuration.md, \code{tarn_keys()$linelist}) by
#'   name, e.g. \code{columns = list(date_of_diagnosis = "DiagDate")}, \code{recode =
#'   list(transmission = list(MSM = c("MSM", "1")))}.
#' @param strict Fail on the first row that would be excluded.
#' @param program The tarn program: by default \code{TARN_PROGRAM}, else the one beside the
#'   library the package uses, else \code{tarn} on the search path.
#' @param quiet Do not show the summary lines.
#' @return A list of class \code{tarn_prepared}: \code{out_dir}, \code{folders} (a data.frame:
#'   name, folder, path, config), \code{summary} (per population and year: rows read, used,
#'   excluded and why, the share with a CD4 count), \code{excluded} (every row left out with its
#'   reason) and \code{lines} (what the program printed).
#' @export
tarn_prepare <- function(data, by = NULL, out_dir, config = NULL, ..., strict = FALSE, program = NULL,
                         quiet = FALSE) {
  if (missing(out_dir)) stop("out_dir: the folder for the population folders is needed", call. = FALSE)
  tmp <- tempfile("tarn-linelist-")
  dir.create(tmp)
  on.exit(unlink(tmp, recursive = TRUE), add = TRUE)
  if (is.data.frame(data)) {
    path <- file.path(tmp, "linelist.csv")
    .linelist_csv(data, path)
  } else {
    path <- path.expand(as.character(data))
  }
  keys <- list(...)
  keys <- keys[!vapply(keys, is.null, logical(1))]
  if (length(keys) && (is.null(names(keys)) || any(!nzchar(names(keys)))))
    stop("the [linelist] keys are given by name (see tarn_keys()$linelist)", call. = FALSE)
  args <- c("prepare", shQuote(path), "-o", shQuote(path.expand(out_dir)))
  if (length(keys) || !is.null(config)) {
    text <- if (is.null(config)) character() else readLines(config, warn = FALSE, encoding = "UTF-8")
    if (length(keys)) {
      if (any(grepl("^\\s*\\[linelist\\]", text)))
        stop("give the [linelist] keys in the configuration file or as arguments, not both", call. = FALSE)
      text <- c(text, "", "[linelist]",
                vapply(names(keys), function(k) paste(k, "=", .toml_value(keys[[k]], .key_type("linelist", k))), ""))
    }
    cfg <- file.path(tmp, "prepare.toml")
    writeLines(text, cfg, useBytes = TRUE)
    args <- c(args, "-c", shQuote(cfg))
  }
  if (length(by)) args <- c(args, "--by", shQuote(paste(by, collapse = ",")))
  if (isTRUE(strict)) args <- c(args, "--strict")
  out <- suppressWarnings(system2(.tarn_program(program), args, stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  if (is.null(status)) status <- 0L
  if (!quiet) for (line in out) message(line)
  if (status != 0) {
    problem <- sub("^tarn prepare: ", "", grep("^tarn prepare: ", out, value = TRUE))
    stop(structure(class = c("tarn_prepare_error", "error", "condition"),
                   list(message = paste(c(if (length(problem)) problem else out,
                                          sprintf("(tarn prepare ended with exit code %d; out_dir is as it was)", status)),
                                        collapse = "\n"),
                        call = NULL, exit_code = status, lines = out)))
  }
  where <- normalizePath(path.expand(out_dir))
  summary <- utils::read.csv(file.path(where, "prepare-summary.csv"), colClasses = c(year = "character"),
                             check.names = FALSE, na.strings = character())
  excluded <- utils::read.csv(file.path(where, "prepare-excluded.csv"), na.strings = character(),
                              colClasses = c(row = "numeric", reason = "character", column = "character",
                                             what = "character"))
  # A stratum none of whose rows could be used is in the summary without a folder.
  first <- !duplicated(summary$folder) & nzchar(summary$folder)
  folders <- data.frame(name = summary$population[first], folder = summary$folder[first],
                        stringsAsFactors = FALSE)
  folders$path <- file.path(where, folders$folder)
  folders$config <- file.path(folders$path, "tarn.toml")
  structure(list(out_dir = where, folders = folders, summary = summary, excluded = excluded, lines = out),
            class = "tarn_prepared")
}

#' @export
print.tarn_prepared <- function(x, ...) {
  cat(sprintf("Prepared line list: %d population folders in %s\n", nrow(x$folders), x$out_dir))
  print(x$folders[, c("name", "folder")], row.names = FALSE)
  cat(sprintf("%d rows excluded (see $excluded)\n", nrow(x$excluded)))
  invisible(x)
}
