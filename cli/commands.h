// The subcommands of the yafa tool. Each takes the arguments after its name
// and returns the exit code.
#pragma once

#include <string>
#include <vector>

namespace cli {

int RunInfo(const std::vector<std::string>& args);
int RunRaw(const std::vector<std::string>& args);
int RunExtract(const std::vector<std::string>& args);
int RunConvert(const std::vector<std::string>& args);
int RunPlay(const std::vector<std::string>& args);

}  // namespace cli
