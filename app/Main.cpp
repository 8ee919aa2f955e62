#include "Program.h"

int main(int argc, char** argv) {
    return zorvel::app::RunProgram(argc, argv);
}
