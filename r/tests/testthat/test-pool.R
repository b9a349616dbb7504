# tarn_pool: the fits of completed data sets pooled through the run layer, into the files the
# program's `tarn pool` writes from the same folders.

# A results folder as the fit of a completed data set leaves it: the example's main fit times
# scale and five bootstrap runs around it, with their table of limits.
completed_data_set <- function(folder, scale) {
  main <- utils::read.csv(file.path(program_small(), "Result_main.csv"), check.names = FALSE)
  dir.create(folder)
  scaled <- function(k) {
    d <- main
    d[, -(1:2)] <- d[, -(1:2)] * scale * (1 + k / 100)
    d$run <- k
    d
  }
  write <- function(d, file) {
    out <- vapply(seq_len(nrow(d)), function(i) paste(c(d$run[i], sprintf("%f", unlist(d[i, -1]))), collapse = ","), "")
    writeLines(c(paste(names(d), collapse = ","), out), file.path(folder, file))
  }
  write(scaled(0), "Result_main.csv")
  write(do.call(rbind, lapply(1:5, scaled)), "Result_BS.csv")
  writeLines("run,year,N_Inf_M_lcl,N_Inf_M_ucl,N_Und_lcl,N_Und_ucl", file.path(folder, "Result_CI.csv"))
  folder
}

test_that("tarn_pool writes the files of tarn pool and returns the pooled result", {
  need_library()
  d <- scratch()
  a <- completed_data_set(file.path(d, "a"), 0.9)
  b <- completed_data_set(file.path(d, "b"), 1.1)
  r <- tarn_pool(c(a, b), file.path(d, "r"), quiet = TRUE)
  p <- run_program("pool", a, b, "-o", file.path(d, "program"))
  expect_equal(p$code, 0L, info = p$text)
  for (f in c("Result_main.csv", "Result_CI.csv", "Result_BS.csv", "Result_pool.csv", "pooled-folders.txt",
              "report-incidence.svg", "report-pool-variance.svg"))
    expect_identical(readBin(file.path(d, "r", f), "raw", 1e7), readBin(file.path(d, "program", f), "raw", 1e7), info = f)
  expect_true(any(grepl("Pooled the results of 2 completed data sets", r$lines)))
  expect_equal(max(r$bootstrap$run), 10)
  e <- tarn_estimates(r)
  last <- utils::tail(e[e$quantity == "new infections", ], 1)
  expect_equal(last$bootstrap_runs, 10)
  expect_true(last$lower < last$estimate && last$estimate < last$upper)
})

test_that("tarn_pool stops with the layer's reason", {
  need_library()
  d <- scratch()
  a <- completed_data_set(file.path(d, "a"), 1)
  cases <- list(list(c(a), "two completed data sets or more"), list(c(a, file.path(d, "missing")), "cannot read"))
  for (k in cases) {
    e <- tryCatch(tarn_pool(k[[1]], file.path(d, "out"), quiet = TRUE), tarn_error = function(e) e)
    expect_s3_class(e, "tarn_error")
    expect_match(conditionMessage(e), k[[2]])
    expect_equal(e$exit_code, 3L)
  }
})
