# Errors that name the culprit, with the documented condition classes; R's numbers (double
# or integer) taken as the whole numbers they hold.

test_that("a refusal names the value, the nearest name or the argument", {
  need_library()
  cases <- list(
    list(args = list(outdir = "x"), class = "tarn_config_error",
         text = "outdir = is neither an argument nor a section of the configuration (sections: period,"),
    list(args = list(outdir = "x"), class = "tarn_config_error", text = "(did you mean out_dir = ?)"),
    list(args = list(fit = list(distribution = "Poisson")), class = "tarn_config_error",
         text = 'not "Poisson" (did you mean "poisson"?'),
    list(args = list(fit = list(max_iteration = 5)), class = "tarn_config_error",
         text = "[fit] max_iteration: unknown key (did you mean max_iterations?)"),
    list(args = list(fitt = list(max_iterations = 5)), class = "tarn_config_error",
         text = "unknown section [fitt] (did you mean [fit]?)"),
    list(args = list(period = list(last_year = 2016.5)), class = "tarn_config_error",
         text = "not a decimal number (2016.5)"),
    list(args = list(incidence = list(knots = NA)), class = "tarn_config_error",
         text = "[incidence] knots: the value is NA"))
  for (k in cases) {
    err <- expect_error(do.call(tarn_config, c(list(config = small_toml()), k$args)), class = k$class)
    expect_true(grepl(k$text, conditionMessage(err), fixed = TRUE), info = conditionMessage(err))
  }
})

test_that("doubles and integers that hold whole numbers are taken as years", {
  need_library()
  for (y in list(2016, 2016L, 2015 + 1))
    expect_identical(tarn_config(config = small_toml(), period = list(last_year = y))$values$period$last_year,
                     "2016")
})

test_that("data and folders that cannot be used stop with the documented classes", {
  need_library()
  err <- expect_error(tarn_run(config = small_toml(), data_dir = file.path(scratch(), "none"),
                               out_dir = file.path(scratch(), "out"), quiet = TRUE), class = "tarn_data_error")
  expect_match(conditionMessage(err), "does not exist")
  expect_error(tarn_read_results(file.path(scratch(), "nonexistent")), class = "tarn_result_file_error")
  expect_error(tarn_config(config = file.path(scratch(), "none.toml")), class = "tarn_config_error")
})
