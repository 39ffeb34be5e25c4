#pragma once
// What the Windows tests look at and make of a file besides its content.
#include <cstdint>
#include <filesystem>
#include <string>

// The file's number on its volume: the same one after a rewrite, a new one after a
// replacement.
uint64_t FileNumber(const std::filesystem::path& path);
// The caller's own user, in the system's text form.
std::string CallerSid();
// Makes a new file with the given content and security descriptor in the system's text
// form.
void WriteWithSecurity(const std::filesystem::path& path, const std::string& bytes, const std::string& sddl);
// The system's words for an error number, as an explanation quotes them: without the
// period and the line end that Windows ends them with.
std::string SystemWords(unsigned long error);
// A name in UTF-8, as an explanation on standard error spells it.
std::string Utf8Of(const std::wstring& text);
