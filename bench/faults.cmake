# The flash chain over a noisy line against kervo-sim in a process of its own.
firmlift_chain_bench(bench_faults bench_faults.cpp)
