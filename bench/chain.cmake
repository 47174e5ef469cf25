# The flash chain end to end against kervo-sim in a process of its own.
firmlift_chain_bench(bench_chain bench_chain.cpp chain_bound.cpp)
