# R values as the TOML text the run layer reads: the package's one translation of a value,
# so a list configuration means what the same lines of a file mean.

toml <- function(value, type = "") tarn:::.toml_value(value, type)

toml_cases <- list(
  # value, key type, text
  list(4, "integer", "4"),                       # a whole double is an integer where one is wanted
  list(4L, "number", "4"),
  list(2.5, "integer", "2.5"),                   # left for the layer to refuse as not whole
  list(1e10, "number", "10000000000.0"),        # a decimal number stays one when whole
  list(0, "number", "0.0"),
  list(1980, "window", "[1980]"),               # a window is a pair: one year is refused by the layer
  list(1e20, "integer", "1e+20"),                # beyond 64 bits: not an integer any more
  list(0.025, "number", "0.025"),                # the shortest text that reads back
  list(0.1 + 0.2, "number", "0.30000000000000004"),
  list(-Inf, "number", "-inf"),
  list(TRUE, "", "true"),
  list(c(1996, 2015.5), "window", "[1996, 2015.5]"),
  list(c(1996, 2015), "window", "[1996, 2015]"),
  list(c(1996, 2015), "", "[1996, 2015]"),
  list(3, "integer list", "[3]"),                # a single entry of a list key stays a list
  list(integer(), "integer list", "[]"),
  list("NL", "string", "\"NL\""),
  list("a \"quoted\" \\ path\n\tend\001", "path", "\"a \\\"quoted\\\" \\\\ path\\u000a\\u0009end\\u0001\""),
  list("caf\u00e9", "string", "\"caf\u00e9\""),  # UTF-8 passes through
  list(rbind(c(1, 5, 7), c(0, 0, 0)), "matrix", "[[1, 5, 7], [0, 0, 0]]"),
  list(list(c(1, 2), c(3, 4)), "matrix", "[[1, 2], [3, 4]]"),
  list(list(1980, list(year = 1995, range = c(1993, 1997)), 2005), "breakpoints",
       "[1980, {year = 1995, range = [1993, 1997]}, 2005]"),
  list(list(list(year = 1995, sample = TRUE)), "breakpoints", "[{year = 1995, sample = true}]"),
  list(list(`odd key` = 1), "", "{\"odd key\" = 1}"))

test_that("R values are written as the TOML text of a file", {
  for (case in toml_cases)
    expect_identical(toml(case[[1]], case[[2]]), case[[3]], info = deparse(case[[1]]))
})

test_that("every double reads back exactly", {
  set.seed(7)
  x <- c(runif(200) * 10^sample(-300:300, 200, TRUE), .Machine$double.xmin, .Machine$double.xmax,
         5e-324, 1 / 3, 2015.25, -0.5)
  for (v in x) expect_identical(as.numeric(toml(v, "number")), v, info = sprintf("%.17g", v))
})

test_that("values TOML cannot hold are refused, naming why", {
  refused <- list(list(NA, "is NA"), list(NA_real_, "is NA or NaN"), list(c(1, NA), "is NA"),
                  list(factor("a"), "is a factor"), list(sum, "cannot be written as TOML"),
                  list(list(a = 1, 2), "without a name"))
  for (case in refused) {
    expect_error(toml(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
  deep <- 1
  for (i in 1:40) deep <- list(deep)
  expect_error(toml(deep), "nested too deeply")
})
