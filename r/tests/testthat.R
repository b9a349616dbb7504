library(testthat)
library(tarn)

test_check("tarn")
