#include "ui/CTolvarApp.h"

int main(int argc, char** argv) {
    CTolvarApp app(argc, argv);
    app.InitInstance();
    return app.exitCode();
}
