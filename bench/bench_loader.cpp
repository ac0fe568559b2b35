// Does nothing, linked against the same shared libraries as tarnwell-print-server: the time it
// takes to run is what loading and relocating those libraries costs the service's start-up.

int main() { return 0; }
