# Libraries the first window frame does not need (OpenCV, FFmpeg, SDL2, libcrypto, HarfBuzz,
# Fontconfig and GLU of the compositor, which the first frame leaves for the next, and the JPEG
# and WebP libraries of the still pictures) are loaded when one of their functions is first called
# instead of before main: with their dependencies they are about 250 shared objects, whose loading
# and relocation took most of the time to the first frame.
# kestrova_lazy_link(TARGET) links TARGET's calls into them through stubs (cmake/lazy_stubs.py)
# and keeps them out of its DT_NEEDED list; kestrova_lazy_preload() loads them all ahead of need.
enable_language(ASM)
find_package(PkgConfig REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs video calib3d)
find_package(OpenSSL REQUIRED)
pkg_check_modules(KESTROVA_LAZY_LIBAV REQUIRED IMPORTED_TARGET
  libavformat libavcodec libswscale libswresample libavfilter libavutil)
pkg_check_modules(KESTROVA_LAZY_SDL2 REQUIRED sdl2)
find_library(KESTROVA_LAZY_HARFBUZZ harfbuzz REQUIRED)
find_library(KESTROVA_LAZY_FONTCONFIG fontconfig REQUIRED)
find_library(KESTROVA_LAZY_GLU GLU REQUIRED)
find_package(JPEG REQUIRED)
pkg_check_modules(KESTROVA_LAZY_WEBP REQUIRED libwebp)

# In the order the linker met them, so that a name two of them export binds as before.
set(KESTROVA_LAZY_LIBRARIES
  $<TARGET_FILE:opencv_imgcodecs> $<TARGET_FILE:opencv_video> $<TARGET_FILE:opencv_calib3d>
  $<TARGET_FILE:opencv_imgproc> $<TARGET_FILE:opencv_core> $<TARGET_FILE:OpenSSL::Crypto>
  ${KESTROVA_LAZY_LIBAV_LINK_LIBRARIES} ${KESTROVA_LAZY_SDL2_LINK_LIBRARIES} ${KESTROVA_LAZY_GLU}
  ${KESTROVA_LAZY_HARFBUZZ} ${KESTROVA_LAZY_FONTCONFIG} ${JPEG_LIBRARIES}
  ${KESTROVA_LAZY_WEBP_LINK_LIBRARIES})
set(KESTROVA_LAZY_STUBS ${CMAKE_BINARY_DIR}/lazy_libraries/stubs.S)
add_custom_command(
  OUTPUT ${KESTROVA_LAZY_STUBS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lazy_libraries
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/lazy_stubs.py ${KESTROVA_LAZY_STUBS}
          ${CMAKE_NM} ${CMAKE_OBJDUMP} --typeinfo _ZTIN2cv9ExceptionE:_ZTISt9exception
          ${KESTROVA_LAZY_LIBRARIES}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/lazy_stubs.py ${KESTROVA_LAZY_LIBRARIES}
  COMMENT "Writing the stubs of the lazily loaded libraries"
  VERBATIM)
add_library(kestrova_lazy_libraries OBJECT
  ${KESTROVA_LAZY_STUBS} ${CMAKE_CURRENT_LIST_DIR}/lazy_libraries_runtime.cpp)
target_link_libraries(kestrova_lazy_libraries PUBLIC ${CMAKE_DL_LIBS})

function(kestrova_lazy_link target)
  target_link_libraries(${target} PRIVATE kestrova_lazy_libraries)
  # The stubs define every function the program calls in those libraries, so the linker no longer
  # records the libraries as needed.
  target_link_options(${target} PRIVATE LINKER:--as-needed)
endfunction()
