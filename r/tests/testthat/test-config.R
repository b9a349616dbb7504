# The configuration: a named list and a TOML file mean the same, and bad ones are refused
# before anything runs, with the key or folder named.

small_list <- function() {
  list(period = list(first_year = 1980, last_year = 2016),
       data = list(input_dir = small_dir(), country = ""),
       fit_windows = list(hiv = c(1980, 2015), cd4 = c(1996, 2015), hiv_aids = c(1996, 2015),
                          aids = c(1980, 1995)),
       fit = list(distribution = "poisson", dispersion = 1e10),
       incidence = list(enabled = TRUE, knots = 4, spline_type = 2, first_weight_zero = TRUE,
                        last_weight_fixed = FALSE, auto_fix_leading = FALSE),
       diagnosis_rates = list(intervals = 3, breakpoints = c(1980, 1995, 2005),
                              matrix = rbind(c(1, 5, 7), c(2, 5, 7), c(3, 5, 7), c(4, 6, 8), c(0, 0, 0)),
                              delta4_factor = 0),
       progression = list(preset = 2),
       bootstrap = list(enabled = FALSE),
       london = list(enabled = FALSE))
}

test_that("a named list and the TOML file give the same setter calls", {
  out <- scratch()
  from_toml <- tarn_config(small_toml(), out_dir = out)
  from_list <- tarn_config(small_list(), out_dir = out)
  expect_identical(tarn_setter_calls(from_list), tarn_setter_calls(from_toml))
  expect_identical(normalizePath(from_toml$input_dir), normalizePath(small_dir()))
})

test_that("the TOML reader keeps decimal years and breakpoints with ranges", {
  f <- file.path(scratch(), "t.toml")
  writeLines(c("[period]", "last_year = 2016", "[fit_windows]", "hiv = [1980, 2015.5]",
               "[diagnosis_rates]", "intervals = 3",
               "breakpoints = [1980, {year = 1995, range = [1993, 1997]}, 2005]"), f)
  s <- tarn_config(f)
  expect_identical(s$values$fit_windows$hiv, c(1980, 2015.5))
  expect_identical(s$values$diagnosis_rates$breakpoints[[2]], c(1995, 1, 1993, 1997))
})

bad <- list(
  list(list(fit = list(max_iteration = 50)), "[fit] max_iteration: unknown key (known in [fit]: distribution"),
  list(list(fitting = list(x = 1)), "unknown section [fitting]"),
  list(list(fit = list(max_iterations = 500)), "[fit] max_iterations = 500 is outside 1..100"),
  list(list(fit = list(max_iterations = 2.5)), "[fit] max_iterations: must be a whole number, not a decimal number"),
  list(list(period = list(last_year = "2016")), "[period] last_year: must be a whole number, not a text"),
  list(list(incidence = list(enabled = 1)), "[incidence] enabled: must be true or false, not a whole number"),
  list(list(fit = list(distribution = "normal")), '[fit] distribution: must be "poisson" or "negative_binomial"'),
  list(list(diagnosis_rates = list(matrix = list(c(1, 3, 3)))), "without gaps; 2 is missing"),
  list(list(bootstrap = list(ci_lower = 0.99)), "[bootstrap] ci_lower must be below ci_upper"))

test_that("a bad key or value is refused with an error naming it", {
  need_library()
  for (case in bad) {
    err <- expect_error(do.call(tarn_run, c(list(small_toml(), out_dir = scratch()), case[[1]])),
                        class = "tarn_config_error")
    expect_true(grepl(case[[2]], conditionMessage(err), fixed = TRUE), info = conditionMessage(err))
  }
  f <- file.path(scratch(), "bad.toml")
  writeLines(c("[period]", "last_year = "), f)
  expect_error(tarn_config(f), "bad.toml:2: not valid TOML", fixed = TRUE)
})

test_that("a missing or empty data folder is named", {
  need_library()
  missing <- file.path(scratch(), "no-such-folder")
  expect_error(tarn_run(small_toml(), data_dir = missing, out_dir = scratch()),
               paste("input folder", missing, "does not exist"), fixed = TRUE)
  empty <- scratch()
  expect_error(tarn_run(small_toml(), data_dir = empty, out_dir = scratch()),
               paste("none of the input files (HIV.csv, HIV_CD4_1.csv, ...) is in", empty), fixed = TRUE)
})

test_that("a text with a NUL character is refused as the program refuses it", {
  f <- file.path(scratch(), "nul.toml")
  writeLines(c("[period]", "last_year = 2016", "[data]", 'country = "UK\\u0000"', "[output]",
               'dir = "/tmp/a\\u0000/../../etc"'), f)
  err <- expect_error(tarn_config(f), class = "tarn_config_error")
  for (key in c("[data] country", "[output] dir"))
    expect_true(grepl(paste0(key, ": contains a NUL character (\\u0000)"), conditionMessage(err), fixed = TRUE),
                info = conditionMessage(err))
})

test_that("arguments are matched by their full names: a section is never taken for a folder", {
  here <- scratch()
  # data = list(...) is the [data] section, not data_dir, and out = the unknown section [out].
  s <- tarn_config(small_toml(), data = list(country = "UK"))
  expect_identical(s$values$data$country, "UK")
  expect_identical(normalizePath(s$input_dir), normalizePath(small_dir()))
  err <- expect_error(tarn_config(small_toml(), out = list(dir = here)), class = "tarn_config_error")
  expect_true(grepl("unknown section [out]", conditionMessage(err), fixed = TRUE))
  expect_error(tarn_config(conf = small_toml()), "the configuration is missing")
  # Without names, the folders follow the configuration as before.
  s <- tarn_config(small_toml(), file.path(here, "in"), file.path(here, "out"))
  expect_identical(c(s$input_dir, s$output_dir), file.path(here, c("in", "out")))
  s <- tarn_config(small_toml(), out_dir = file.path(here, "o"), file.path(here, "i"))
  expect_identical(c(s$input_dir, s$output_dir), file.path(here, c("i", "o")))
  need_library()
  expect_error(tarn_run(small_toml(), out_dir = here, data = list(input_dir = file.path(here, "none"))),
               paste("input folder", file.path(here, "none"), "does not exist"), fixed = TRUE)
})
