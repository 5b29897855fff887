// twirlaxy-icons: writes the game's icon in the hicolor theme's sizes, run by the build.
//   twirlaxy-icons DIR NAME SIZE...   writes DIR/<SIZE>x<SIZE>/apps/NAME.png for each size
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "SpinnerIcon.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: twirlaxy-icons DIR NAME SIZE...\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const std::string name = argv[2];
    try {
        for (int i = 3; i < argc; ++i) {
            std::size_t used = 0;
            const int size = std::stoi(argv[i], &used);
            if (used != std::string(argv[i]).size()) throw std::invalid_argument(argv[i]);
            const std::string side = std::to_string(size);
            tw::icon::WriteRgbaPng(dir / (side + "x" + side) / "apps" / (name + ".png"), tw::icon::DrawSpinnerIcon(size));
        }
    } catch (const std::exception& e) {
        std::cerr << "twirlaxy-icons: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
