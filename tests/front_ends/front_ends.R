# The R side of the front-end table (front_ends_test.py): runs each job of a job file through
# the R package and writes what it ended with, one "id<TAB>field<TAB>value" line each.
#   Rscript front_ends.R R_LIBRARY JOBS.tsv RESULTS.tsv
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(tarn, lib.loc = args[1]))
jobs <- utils::read.delim(args[2], colClasses = "character", quote = "", na.strings = character())
out <- file(args[3], "w")

put <- function(id, field, values) {
  # One line per value; a value of several lines gives a line each.
  for (v in unlist(strsplit(as.character(values), "\n", fixed = TRUE)))
    writeLines(paste(id, field, gsub("\t", " ", v, fixed = TRUE), sep = "\t"), out)
}
put_status <- function(id, s) {
  for (f in c("finished", "stopped", "stop_reason", "main_fit", "knots", "failed_fits", "warnings"))
    put(id, paste0("status.", f), s[[f]])
  put(id, "status.deviance", sprintf("%.6f", s$deviance))
}

for (i in seq_len(nrow(jobs))) {
  j <- jobs[i, ]
  strict <- j$strict == "1"
  if (j$command == "keys") {
    keys <- tarn_keys(table = TRUE)
    for (k in seq_len(nrow(keys))) put(j$id, "key", paste(keys$section[k], keys$name[k], keys$range[k]))
    next
  }
  # The configuration is named as the other front ends name it, from its folder.
  setwd(j$cwd)
  res <- tryCatch(
    if (j$command == "check") tarn_check(config = j$config, strict = strict, quiet = TRUE)
    # As the program and the Python package run (normal verbosity), its messages not shown.
    else suppressWarnings(suppressMessages(
      tarn_run(config = j$config, out_dir = j$out_dir, strict = strict,
               accept_warnings = j$accept == "1", report = FALSE))),
    tarn_config_error = function(e) e, tarn_run_error = function(e) e)
  if (inherits(res, "tarn_config_error")) {
    put(j$id, "exit_code", 2L)
    put(j$id, "config_error", res$problems)
  } else if (inherits(res, "tarn_run_error")) {
    put(j$id, "exit_code", res$outcome$exit_code)
    put(j$id, "committed", as.integer(res$outcome$committed))
    put_status(j$id, res$outcome$status)
    put(j$id, "problem", res$problems)
  } else if (j$command == "check") {
    put(j$id, "exit_code", res$exit_code)
    put(j$id, "errors", res$errors)
    put(j$id, "warnings", res$warnings)
    put(j$id, "problem", res$problems)
  } else {
    put(j$id, "exit_code", 0L)   # tarn_run returns only when the run ended with 0
    put(j$id, "committed", as.integer(res$committed))
    put_status(j$id, res$status)
    put(j$id, "problem", res$problems)
  }
}
close(out)
