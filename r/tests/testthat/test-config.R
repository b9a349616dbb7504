# The configuration is the run layer's: a named list and a TOML file mean the same, and bad
# ones are refused before anything runs, with the layer's own reasons.

small_list <- function() {
  list(period = list(first_year = 1980, last_year = 2016),
       data = list(input_dir = small_dir(), country = ""),
       fit_windows = list(hiv = c(1980, 2015), cd4 = c(1996, 2015), hiv_aids = c(1996, 2015),
                          aids = c(1980, 1995)),
       fit = list(distribution = "poisson", dispersion = 1e10, strategy = "robust"),
       incidence = list(enabled = TRUE, knots = 4, spline_type = 2, first_weight_zero = TRUE,
                        last_weight_fixed = FALSE, auto_fix_leading = FALSE),
       diagnosis_rates = list(intervals = 3, breakpoints = c(1980, 1995, 2005),
                              matrix = rbind(c(1, 5, 7), c(2, 5, 7), c(3, 5, 7), c(4, 6, 8), c(0, 0, 0)),
                              delta4_factor = 0),
       progression = list(preset = 2),
       bootstrap = list(enabled = FALSE),
       london = list(enabled = FALSE),
       output = list(dir = "results"))
}

# The range and reason of a key in the layer's table.
key_row <- function(section, name) {
  t <- tarn_keys(table = TRUE)
  t[t$section == section & t$name == name, ]
}

test_that("a named list and the TOML file give the same configuration", {
  need_library()
  out <- scratch()
  from_toml <- tarn_config(small_toml(), out_dir = out)
  from_list <- tarn_config(small_list(), out_dir = out)
  expect_identical(from_list$values, from_toml$values)
  expect_identical(from_list$text, from_toml$text)
  expect_identical(tarn_setter_calls(from_list), tarn_setter_calls(from_toml))
})

test_that("decimal years and breakpoints with ranges reach the layer as written", {
  need_library()
  f <- file.path(scratch(), "t.toml")
  writeLines(c("[period]", "last_year = 2016", "[fit_windows]", "hiv = [1980, 2015.5]",
               "[diagnosis_rates]", "intervals = 3",
               "breakpoints = [1980, {year = 1995, range = [1993, 1997]}, 2005]"), f)
  from_file <- tarn_config(f)
  from_list <- tarn_config(list(period = list(last_year = 2016), fit_windows = list(hiv = c(1980, 2015.5)),
                                diagnosis_rates = list(intervals = 3, breakpoints = list(
                                  1980, list(year = 1995, range = c(1993, 1997)), 2005))))
  for (k in list(c("fit_windows", "hiv"), c("diagnosis_rates", "breakpoints")))
    expect_identical(from_list$values[[k[1]]][[k[2]]], from_file$values[[k[1]]][[k[2]]], info = k[2])
})

test_that("knots: the highest the library holds is taken, one more is refused with the layer's reason", {
  need_library()
  row <- key_row("incidence", "knots")
  highest <- as.integer(sub("^[0-9]+\\.\\.([0-9]+).*", "\\1", row$range))
  expect_identical(highest, 13L)
  s <- tarn_config(small_toml(), incidence = list(knots = highest))
  expect_identical(s$values$incidence$knots, "13")
  err <- expect_error(tarn_config(small_toml(), incidence = list(knots = highest + 1L)), class = "tarn_config_error")
  expect_length(err$problems, 1L)
  expect_match(err$problems, "[incidence] knots", fixed = TRUE)
  expect_match(err$problems, row$range, fixed = TRUE)
  # The program refuses the same line of a file with the same words.
  f <- file.path(scratch(), "knots.toml")
  writeLines(sub("^knots = 4", "knots = 14", readLines(small_toml())), f)
  r <- run_program("check", f)
  expect_equal(r$code, 2L)
  expect_true(grepl(sub(".*\\[incidence\\] knots", "[incidence] knots", err$problems), r$text, fixed = TRUE), info = r$text)
})

bad <- list(
  # sections given to tarn_config, the key the layer names
  list(list(fit = list(max_iteration = 50)), "[fit] max_iteration"),
  list(list(fitting = list(x = 1)), "[fitting]"),
  list(list(fit = list(max_iterations = 500)), "[fit] max_iterations"),
  list(list(fit = list(max_iterations = 2.5)), "[fit] max_iterations"),
  list(list(period = list(last_year = "2016")), "[period] last_year"),
  list(list(incidence = list(enabled = 1)), "[incidence] enabled"),
  list(list(fit = list(distribution = "normal")), "[fit] distribution"),
  list(list(fit = list(dispersion = NA)), "[fit] dispersion: the value is NA"),
  list(list(fit = 3), "[fit]"))

test_that("a bad key or value is refused with an error naming it", {
  need_library()
  for (case in bad) {
    err <- expect_error(do.call(tarn_config, c(list(small_toml(), out_dir = scratch()), case[[1]])),
                        class = "tarn_config_error")
    expect_true(any(grepl(case[[2]], err$problems, fixed = TRUE)), info = conditionMessage(err))
  }
  f <- file.path(scratch(), "bad.toml")
  writeLines(c("[period]", "last_year = "), f)
  err <- expect_error(tarn_config(f), class = "tarn_config_error")
  expect_match(conditionMessage(err), "bad.toml:2:", fixed = TRUE)
})

test_that("a missing or empty data folder is named by the check and refuses the run", {
  need_library()
  missing <- file.path(scratch(), "no-such-folder")
  empty <- scratch()
  for (dir in c(missing, empty)) {
    chk <- tarn_check(small_toml(), data_dir = dir, quiet = TRUE)
    expect_gt(chk$errors, 0L)
    expect_true(any(grepl(dir, chk$lines, fixed = TRUE)), info = paste(chk$lines, collapse = "\n"))
    err <- expect_error(tarn_run(small_toml(), data_dir = dir, out_dir = scratch(), quiet = TRUE),
                        class = "tarn_run_error")
    expect_identical(err$outcome$exit_code, 3L)
  }
})

test_that("arguments are matched by their full names: a section is never taken for a folder", {
  need_library()
  here <- scratch()
  # data = list(...) is the [data] section, not data_dir, and out = the unknown section [out].
  s <- tarn_config(small_toml(), data = list(country = "UK"))
  expect_identical(s$values$data$country, "\"UK\"")
  err <- expect_error(tarn_config(small_toml(), out = list(dir = here)), class = "tarn_config_error")
  expect_true(any(grepl("[out]", err$problems, fixed = TRUE)), info = conditionMessage(err))
  expect_error(tarn_config(conf = small_toml()), "the configuration is missing")
  # Without names, the folders follow the configuration as before.
  folders <- function(s) c(s$values$data$input_dir, s$values$output$dir)
  quoted <- function(p) sprintf("\"%s\"", p)
  s <- tarn_config(small_toml(), file.path(here, "in"), file.path(here, "out"))
  expect_identical(folders(s), quoted(file.path(here, c("in", "out"))))
  s <- tarn_config(small_toml(), out_dir = file.path(here, "o"), file.path(here, "i"))
  expect_identical(folders(s), quoted(file.path(here, c("i", "o"))))
  # A configuration given again takes new sections and keeps the rest.
  again <- tarn_config(s, fit = list(max_iterations = 7))
  expect_identical(again$values$fit$max_iterations, "7")
  expect_identical(folders(again), folders(s))
})
