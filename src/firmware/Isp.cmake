# ISP flashing through avrdude.
vl_core_library(vl_isp
  ${CMAKE_CURRENT_LIST_DIR}/IspCommand.h ${CMAKE_CURRENT_LIST_DIR}/IspCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IspProgrammer.h ${CMAKE_CURRENT_LIST_DIR}/IspProgrammer.cpp)
target_include_directories(vl_isp PRIVATE ${SIMPLEINI_INCLUDE_DIR})
target_link_libraries(vl_isp PUBLIC vl_link)
