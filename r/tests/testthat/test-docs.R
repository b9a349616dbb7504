# The complete example of docs/r.md runs as written, from a folder beside the example data.

test_that("the example of docs/r.md runs", {
  need_library()
  doc <- readLines(file.path(source_dir(), "docs", "r.md"), warn = FALSE)
  start <- grep("<!-- complete example -->", doc, fixed = TRUE)
  expect_length(start, 1L)
  open <- start + which(doc[(start + 1):length(doc)] == "```r")[1]
  close <- open + which(doc[(open + 1):length(doc)] == "```")[1]
  code <- doc[(open + 1):(close - 1)]
  dir <- scratch()
  file.symlink(file.path(source_dir(), "examples"), file.path(dir, "examples"))
  old <- setwd(dir)
  on.exit(setwd(old))
  writeLines(code, "example.R")
  expect_no_error(suppressMessages(source("example.R", local = new.env())))
  for (f in c("small-results/Result_main.csv", "knots3-results/Result_main.csv", "incidence.png", "fit.png",
              "max-iter-10/Result_main.csv", "max-iter-30/Result_main.csv"))
    expect_true(file.exists(f), info = f)
  expect_false(file.exists("stopped/Result_main.csv"))
})
