# Warnings for the project's own code, shared by the main and the fuzz build.
# Third-party headers come in through imported targets as system headers, so
# these reach only our sources.
set(TOVRA_WARNING_FLAGS -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast)
