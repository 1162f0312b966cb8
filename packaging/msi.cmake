# The Windows installer (cmake --build build/windows --target msi): wixl, from msitools, builds
# it on this machine from packaging/windows/quelvia-agente.wxs and the stripped .exe.
find_program(QVL_WIXL wixl)
if(QVL_WIXL)
  set(QVL_MSI ${CMAKE_BINARY_DIR}/quelvia-agente-${PROJECT_VERSION}.msi)
  set(QVL_WXS ${CMAKE_SOURCE_DIR}/packaging/windows/quelvia-agente.wxs)
  # wixl takes the file's source as a path relative to where it runs.
  add_custom_command(OUTPUT ${QVL_MSI}
    COMMAND ${CMAKE_STRIP} -o ${CMAKE_BINARY_DIR}/msi/quelvia-agente.exe $<TARGET_FILE:quelvia-agente>
    COMMAND ${QVL_WIXL} -a x64 -D Version=${PROJECT_VERSION} -D Exe=quelvia-agente.exe
            -o ${QVL_MSI} ${QVL_WXS}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/msi
    DEPENDS quelvia-agente ${QVL_WXS}
    COMMENT "MSI ${QVL_MSI}")
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/msi)
  add_custom_target(msi DEPENDS ${QVL_MSI})
endif()
