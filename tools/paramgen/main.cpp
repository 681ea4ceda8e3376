// tessaro-paramgen: writes the instrument's parameter file from the engine library.
//   tessaro-paramgen <path to libtessaroProcessor.so> <output Tessaro.xml>

#include "tools/paramgen/ParamGen.h"

#include <exception>
#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: tessaro-paramgen <libtessaroProcessor.so> <output.xml>\n";
        return 2;
    }
    try
    {
        const std::string text =
            Quorvel::ParamGen::GenerateParameterFile(Quorvel::ParamGen::ReadEngineParameters(argv[1]));
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out)
        {
            std::cerr << "tessaro-paramgen: cannot write " << argv[2] << "\n";
            return 1;
        }
    }
    catch (const std::exception& error)
    {
        std::cerr << "tessaro-paramgen: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
