# Firmware image reader (Intel HEX, packed .vlx) and the block CRC.
vl_core_library(vl_firmware_image
  ${CMAKE_CURRENT_LIST_DIR}/FirmwareImage.h ${CMAKE_CURRENT_LIST_DIR}/FirmwareImage.cpp)
target_link_libraries(vl_firmware_image PUBLIC vl_core)
