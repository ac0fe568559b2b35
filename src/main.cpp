#include "startup/init.h"

int main() { return tw::startup::Run(); }
