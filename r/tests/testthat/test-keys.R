# The keys are the run layer's: the package holds no key, range or default of its own, so a
# key added to the layer's table is known here with no edit to the package.

test_that("the package's code names no key list, range or reason of the layer's table", {
  need_library()
  t <- tarn_keys(table = TRUE)
  expect_gt(nrow(t), 0L)
  ns <- asNamespace("tarn")
  code <- unlist(lapply(ls(ns, all.names = TRUE), function(n) deparse(get(n, envir = ns))))
  named <- function(name) {
    # A key as a text ("knots") or as the name of a list entry (first_year = ...).
    any(grepl(paste0("(^|[^A-Za-z0-9_.])", name, " = "), code)) ||
      any(grepl(sprintf("\"%s\"", name), code, fixed = TRUE)) || any(grepl(sprintf("'%s'", name), code, fixed = TRUE))
  }
  # A key list names the keys of its sections; a word of the results (a fit's knots) may
  # share a name with one key, never with several keys of a section.
  for (section in unique(t$section)) {
    keys <- t$name[t$section == section]
    found <- keys[vapply(keys, named, logical(1))]
    expect_lt(length(found), min(2L, length(keys)), label = paste0("[", section, "] keys named: ", paste(found, collapse = ", ")))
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
