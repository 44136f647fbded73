# Copies the driver as a release installs it: RUNPATH $ORIGIN alone, so that
# the host library is looked for beside the copy and never in the build tree.
# cmake -DFROM=liborxtip.so -DTO=folder/liborxtip.so -P deploy_driver.cmake
file(COPY_FILE ${FROM} ${TO})
file(RPATH_SET FILE ${TO} NEW_RPATH "$ORIGIN")
