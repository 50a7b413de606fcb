# The benchmarks' statistics take their quantiles from Boost.Math (header-only).
find_package(Boost 1.74 REQUIRED)
target_link_libraries(test_bench_statistics PRIVATE Boost::headers)
