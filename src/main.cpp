// Entry of the application: a windowed program that takes nothing from its
// arguments and runs the desktop shell until the last window closes.
#include "shell/gtk_shell.hpp"

int main() { return tw::shell::run(); }
