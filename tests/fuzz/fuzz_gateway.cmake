# The gateway's request parser and register map, fed arbitrary streams.
if(TARGET kestrel_gateway)
    kestrel_add_fuzzer(fuzz_gateway
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_gateway.cpp
        LIBS kestrel_gateway
        SECONDS 30)
endif()
