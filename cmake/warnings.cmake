# Warnings for our own code only: each of our targets adds these PRIVATE, so they never reach
# whatever else links our libraries.
set(VORTELLE_WARNINGS -Wall -Wextra)
