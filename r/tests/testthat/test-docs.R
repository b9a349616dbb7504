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

# The three-population workflow of docs/r.md is short, is the vignette, and runs: a main fit
# and a 200-run bootstrap per population, a plot with limits, the last five years' table.
test_that("the workflow of docs/r.md is the vignette and runs", {
  need_library()
  block <- function(lines, marker, open) {
    start <- grep(marker, lines, fixed = TRUE)[1]
    from <- start + which(lines[(start + 1):length(lines)] == open)[1]
    to <- from + which(lines[(from + 1):length(lines)] == "```")[1]
    lines[(from + 1):(to - 1)]
  }
  code <- block(readLines(file.path(source_dir(), "docs", "r.md"), warn = FALSE), "<!-- workflow -->", "```r")
  expect_lt(length(code), 25)
  vignette <- file.path(source_dir(), "r", "vignettes", "workflow.Rmd")
  expect_identical(block(readLines(vignette, warn = FALSE), "```{r setup", "```{r workflow}"), code)
  dir <- scratch()
  old <- setwd(dir)
  on.exit(setwd(old))
  out <- capture.output(suppressWarnings(source(textConnection(code), local = new.env())))
  expect_true(file.exists("incidence.png"))
  rows <- grep("^[0-9]+ +(north|south|east) ", out, value = TRUE)
  expect_length(rows, 3 * 5 * 3)
  for (p in c("north", "south", "east"))
    expect_length(unique(tarn_read_results(file.path("results", p))$bootstrap$run), 200)
})
