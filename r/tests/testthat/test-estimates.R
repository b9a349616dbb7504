# The tidy table of estimates, glance, augment and summary: limits chosen as order
# statistics of the bootstrap runs (no interpolation) at any level.

boot_result <- local({
  r <- NULL
  function() {
    need_library()
    if (is.null(r)) r <<- tarn_run(config = small_toml(), out_dir = file.path(scratch(), "north"),
                                   bootstrap = list(enabled = TRUE, runs = 20), quiet = TRUE)
    r
  }
})

test_that("the rank of a limit is floor(n f) + 1, at most n", {
  cases <- data.frame(n = c(200, 200, 39, 39, 40, 40, 20, 20, 1),
                      f = c(0.025, 0.975, 0.025, 0.975, 0.025, 0.975, 0.25, 0.75, 0.975),
                      rank = c(6, 196, 1, 39, 2, 40, 6, 16, 1))
  expect_equal(tarn:::.rank(cases$n, cases$f), cases$rank)
})

test_that("the table holds the main fit and, at 0.95, the library's limits", {
  r <- boot_result()
  e <- tarn_estimates(r)
  expect_named(e, c("population", "year", "quantity", "column", "estimate", "lower", "upper", "level",
                    "method", "bootstrap_runs"))
  expect_type(e$year, "integer")
  expect_true(all(e$population == "north") && all(e$method == "bootstrap order statistics"))
  expect_equal(e$estimate[e$quantity == "% undiagnosed"], r$main$N_Und_Alive_p)
  for (q in c("new infections", "undiagnosed", "time to diagnosis", "undiagnosed with CD4 below 350")) {
    s <- e[e$quantity == q, ]
    expect_equal(s$lower, r$ci[[paste0(s$column[1], "_lcl")]], info = q)
    expect_equal(s$upper, r$ci[[paste0(s$column[1], "_ucl")]], info = q)
  }
})

test_that("other levels take the order statistics of their ranks", {
  r <- boot_result()
  cases <- list(list(level = 0.5, lo = 6, hi = 16), list(level = 0.8, lo = 3, hi = 19))
  for (k in cases) {
    s <- tarn_estimates(r, level = k$level)
    s <- s[s$quantity == "undiagnosed", ]
    by_year <- split(r$bootstrap$N_Und, r$bootstrap$year)
    expect_equal(s$lower, unname(vapply(by_year, function(v) sort(v)[k$lo], 0)), info = k$level)
    expect_equal(s$upper, unname(vapply(by_year, function(v) sort(v)[k$hi], 0)), info = k$level)
  }
  for (bad in list(0, 1.5, "0.95", NA, c(0.9, 0.95)))
    expect_error(tarn_estimates(r, level = bad), class = "tarn_value_error")
})

test_that("tidy, glance and augment are the generics' methods", {
  skip_if_not_installed("generics")
  r <- boot_result()
  expect_equal(as.data.frame(generics::tidy(r, conf.level = 0.8)), as.data.frame(tarn_estimates(r, 0.8)))
  g <- generics::glance(r)
  expect_equal(nrow(g), 1L)
  expect_equal(g$deviance, r$fit$deviance)
  expect_equal(g$bootstrap_runs, 20L)
  a <- generics::augment(r)
  hiv <- a[a$series == "HIV diagnoses", ]
  expect_equal(hiv$observed, r$main$N_HIV_D)
  expect_equal(hiv$.resid, r$main$N_HIV_D - r$main$N_HIV_M)
  both <- rbind(tarn_estimates(r, population = "a"), tarn_estimates(r, population = "b"))
  expect_equal(unique(both$population), c("a", "b"))
})

test_that("summary shows the fit and the last years with limits", {
  r <- boot_result()
  s <- summary(r)
  expect_equal(s$table$year, utils::tail(as.integer(r$main$year), 5))
  e <- tarn_estimates(r)
  last <- e[e$quantity == "new infections" & e$year == max(e$year), ]
  expect_equal(unlist(s$table[5, c("new infections", "new infections lower", "new infections upper")],
                      use.names = FALSE), c(last$estimate, last$lower, last$upper))
  out <- paste(capture.output(print(s)), collapse = "\n")
  expect_match(out, "deviance 128.026 on 117 df")
  expect_match(out, "bootstrap: 20 runs, limits at 0.95 (order statistics)", fixed = TRUE)
})

test_that("without a bootstrap there are no limits", {
  need_library()
  r <- tarn_run(config = small_toml(), out_dir = file.path(scratch(), "main"), quiet = TRUE)
  e <- tarn_estimates(r)
  expect_true(all(is.na(e$lower)) && all(is.na(e$upper)) && all(e$method == "none"))
})

test_that("the example data come with the package", {
  cfg <- tarn_example()
  expect_true(file.exists(file.path(dirname(cfg), "HIV.csv")))
  expect_identical(dirname(cfg), system.file("extdata", "small", package = "tarn"))
  expect_error(tarn_example("nonesuch"), class = "tarn_value_error")
})
