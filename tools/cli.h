#pragma once
// Subcommands of tavvy-cli; each gets the arguments after its own name and returns the exit code.
namespace tavvy::cli {
int png(int argc, char** argv);     // png decode IN.png OUT.pam | png encode IN.pam OUT.png
int detect(int argc, char** argv);  // detect [--json] IMAGE... | detect --bench N IMAGE
int mask(int argc, char** argv);    // mask IN OUT.png [--mask NAME] [--masks DIR]
}  // namespace tavvy::cli
