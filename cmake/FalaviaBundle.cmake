# The installed app is one folder of its own, the bundle <prefix>/lib/falavia:
# bin/falavia, the update helper in libexec/ and a marker file saying that the
# folder belongs to the app alone, so an update may replace it as a whole.
# <prefix>/bin/falavia is a relative link into it. `cmake --install`,
# `make install` and scripts/make-package all lay out this tree. Safe to
# include from several folders.

option(FALAVIA_DISTRO_PACKAGE
       "Built for a distribution package: no bundle marker; updates come with the system's packages" OFF)
set(FALAVIA_BUNDLE_DIR "lib/falavia")
set(FALAVIA_BUNDLE_MARKER ".falavia-bundle")

# The marker and the link for a bundle whose bin/falavia the caller installs.
function(falavia_bundle_rules)
  if(NOT FALAVIA_DISTRO_PACKAGE)
    set(marker "${CMAKE_BINARY_DIR}/falavia-bundle-marker")
    # Its version line says what the folder holds, also while an update
    # installed into it waits for the app's restart.
    file(WRITE "${marker}"
         "This folder is the Falavia app and nothing else: an update replaces it as a whole.\n"
         "version ${PROJECT_VERSION}\n")
    install(FILES "${marker}" DESTINATION "${FALAVIA_BUNDLE_DIR}" RENAME "${FALAVIA_BUNDLE_MARKER}")
  endif()
  install(CODE "
    set(_falavia_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${_falavia_bin}\")
    # An older install may have put the program itself here.
    file(REMOVE \"\${_falavia_bin}/falavia\")
    file(CREATE_LINK \"../${FALAVIA_BUNDLE_DIR}/bin/falavia\" \"\${_falavia_bin}/falavia\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_falavia_bin}/falavia\")
    message(STATUS \"Installing: \${_falavia_bin}/falavia -> ../${FALAVIA_BUNDLE_DIR}/bin/falavia\")
  ")
endfunction()
