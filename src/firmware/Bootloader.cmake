# Bootloader connection, flashing and verify, maintenance commands.
vl_core_library(vl_firmware
  ${CMAKE_CURRENT_LIST_DIR}/BootHost.h
  ${CMAKE_CURRENT_LIST_DIR}/BootTerminal.h ${CMAKE_CURRENT_LIST_DIR}/BootTerminal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BootConnection.h ${CMAKE_CURRENT_LIST_DIR}/BootConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlashWriter.h ${CMAKE_CURRENT_LIST_DIR}/FlashWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LinkRouting.h ${CMAKE_CURRENT_LIST_DIR}/LinkRouting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Bootloader.h ${CMAKE_CURRENT_LIST_DIR}/Bootloader.cpp)
target_link_libraries(vl_firmware PUBLIC vl_firmware_image vl_link vl_core)

# The update's phase and progress bar shown in the main window.
vl_ui_library(vl_firmware_ui
  ${CMAKE_CURRENT_LIST_DIR}/FlashProgress.h ${CMAKE_CURRENT_LIST_DIR}/FlashProgress.cpp)
target_link_libraries(vl_firmware_ui PUBLIC vl_firmware)
