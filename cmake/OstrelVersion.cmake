# The version, written once: the project's, the banner's and the package's.
set(OSTREL_VERSION 1.5.8)
