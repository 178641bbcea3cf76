/*
 * Hands the whole process to `run`, which ends it without returning.
 */
#include "shell/run.h"

int main() { shell::run(); }
