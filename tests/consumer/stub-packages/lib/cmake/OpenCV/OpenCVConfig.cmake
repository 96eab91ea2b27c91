# Stands in for an installed OpenCV, as dlibConfig.cmake beside it does for dlib.
set(OpenCV_FOUND TRUE)
set(OpenCV_VERSION 0.0-stub)
set(OpenCV_INCLUDE_DIRS "")
foreach(module core imgproc imgcodecs videoio calib3d)
  if(NOT TARGET opencv_${module})
    add_library(opencv_${module} INTERFACE IMPORTED)
  endif()
endforeach()
