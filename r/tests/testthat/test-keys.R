# The keys are the run layer's: the package holds no key, range or default of its own, so a
# key added to the layer's table is known here with no edit to the package.

test_that("the package's code names no key, range or reason of the layer's table", {
  need_library()
  t <- tarn_keys(table = TRUE)
  expect_gt(nrow(t), 0L)
  ns <- asNamespace("tarn")
  code <- unlist(lapply(ls(ns, all.names = TRUE), function(n) deparse(get(n, envir = ns))))
  quoted <- function(x) c(sprintf("\"%s\"", x), sprintf("'%s'", x))
  for (name in unique(t$name)) {
    # A key as a text ("knots") or as the name of a list entry (first_year = ...).
    hits <- code[grepl(paste0("(^|[^A-Za-z0-9_.])", name, " = "), code) |
                   Reduce(`|`, lapply(quoted(name), function(q) grepl(q, code, fixed = TRUE)))]
    expect_identical(hits, character(), info = name)
  }
  for (range in unique(t$range[grepl("[0-9]\\.\\.[0-9]", t$range)]))
    expect_false(any(grepl(range, code, fixed = TRUE)), info = range)
  for (reason in unique(t$reason[nzchar(t$reason)]))
    expect_false(any(grepl(reason, code, fixed = TRUE)), info = reason)
})

test_that("tarn_keys lists the table's sections and keys in its order", {
  need_library()
  t <- tarn_keys(table = TRUE)
  expect_identical(names(t), c("section", "name", "type", "range", "reason", "default", "help"))
  k <- tarn_keys()
  expect_identical(names(k), unique(t$section))
  expect_identical(unlist(k, use.names = FALSE), t$name)
})
