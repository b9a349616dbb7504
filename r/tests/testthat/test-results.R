# Results files that are cut short or malformed are refused, naming the file, the line and
# the column, as the report refuses them: a run's folder whose files cannot be read whole is
# not a result.

edit_lines <- function(f, change) {
  x <- readBin(f, "raw", file.size(f))
  writeBin(charToRaw(change(rawToChar(x))), f)
}
lines_of <- function(text) strsplit(text, "(?<=\n)", perl = TRUE)[[1]]
cut_mid_row <- function(t) { l <- lines_of(t); paste0(paste(l[1:11], collapse = ""), substr(l[12], 1, 100)) }
short_row <- function(t) paste0(sub(",[^,]*$", "", cut_mid_row(t)), "\n")
set_cell <- function(t, line, column, value) {
  l <- lines_of(t)
  cells <- strsplit(paste0(sub("\n$", "", l[line]), ","), ",", fixed = TRUE)[[1]]
  cells[column + 1L] <- value
  l[line] <- paste0(paste(cells, collapse = ","), "\n")
  paste(l, collapse = "")
}
without_line <- function(t, line) paste(lines_of(t)[-line], collapse = "")

cut_cases <- list(
  # file, change, what the error names
  list("Result_main.csv", cut_mid_row, "Result_main.csv, line 12: the file ends without a line end after its last row"),
  list("Result_main.csv", short_row, "Result_main.csv, line 12: 10 values where the header names 111 columns (the file may be cut short)"),
  list("Result_main.csv", function(t) substr(t, 1, nchar(t) - 1L), "line 37: the file ends without a line end"),
  list("Result_main.csv", function(t) set_cell(t, 5, 2, "12.5x"), 'line 5, column N_HIV_M: "12.5x" is not a number'),
  list("Result_main.csv", function(t) set_cell(t, 5, 3, ""), 'line 5, column Cum_HIV_M: "" is not a number'),
  list("Result_main.csv", function(t) set_cell(t, 6, 4, "NA"), 'line 6, column N_HIV_Obs_M: "NA" is not a number'),
  list("Result_main.csv", function(t) set_cell(t, 7, 2, "1,2"), "line 7: 112 values where the header names 111 columns"),
  list("Result_main.csv", function(t) without_line(t, 12), "Result_main.csv, line 12: year 1990 of run 0 is missing (the row holds 1991)"),
  # Whole rows lost at the end: the years of the run (from its log) tell.
  list("Result_main.csv", function(t) paste(lines_of(t)[1:30], collapse = ""),
       "line 30: run 0 holds the years 1980 to 2008, not 1980 to 2015 (the file may be cut short)"),
  list("Result_main.csv", function(t) without_line(t, 1), "line 1: the first line holds numbers, not the column names"),
  list("Param_BS.csv", function(t) "", "Param_BS.csv: the file is empty"),
  list("Param_BS.csv", function(t) paste0(substr(t, 1, nchar(t) %/% 2), "\n"), "Param_BS.csv, line 2: "))

test_that("a cut or malformed results file is refused naming the file, line and column", {
  src <- program_small()
  for (case in cut_cases) {
    folder <- file.path(scratch(), "run")
    dir.create(folder)
    file.copy(list.files(src, full.names = TRUE), folder)
    f <- file.path(folder, case[[1]])
    edit_lines(f, case[[2]])
    err <- expect_error(tarn_read_results(folder), class = "tarn_result_file_error")
    expect_true(grepl(case[[3]], conditionMessage(err), fixed = TRUE), info = conditionMessage(err))
    expect_true(startsWith(conditionMessage(err), f) && identical(err$path, f), info = case[[3]])
  }
})
