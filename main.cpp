#include "ui/CTolvarApp.h"

int main(int argc, char** argv) {
    CTolvarApp app(argc, argv);
    return app.InitInstance() ? 0 : 0;
}
