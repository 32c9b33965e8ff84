# The fuzz targets and the libraries they exercise; read by the fuzz build
# (fuzz/CMakeLists.txt) and by the corpus replay in the test suite.
set(VL_FUZZ_TARGETS
  fuzz_frame:vl_link
  fuzz_packets:vl_link
  fuzz_words:vl_isp
  fuzz_versions:vl_update
  fuzz_csv:vl_debug
  fuzz_vlp:vl_params
  fuzz_vlm:vl_params
  fuzz_terminal:vl_link_ui
  fuzz_dispatch:vl_app_ui
  fuzz_hex:vl_firmware_image
  fuzz_vlx:vl_firmware_image
  fuzz_avrdude:vl_isp
  fuzz_jpeg:vl_nav
  fuzz_osd:vl_nav
  fuzz_session:vl_link
  fuzz_ubx:vl_gps
)
foreach(entry ${VL_FUZZ_TARGETS})
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 target)
  list(SUBLIST parts 1 -1 libs)
  if(VL_FUZZ_MODE STREQUAL "fuzz")
    vl_fuzz_target(${target} ${libs})
  else()
    vl_fuzz_replay(${target} ${libs})
  endif()
endforeach()
