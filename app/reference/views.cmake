# The Reference screen and the sandboxed article web view.
list(APPEND LH_APP_VIEW_SOURCES
)
