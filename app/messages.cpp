#include "app/messages.h"

#include "app/product.h"
#include "platform/win32.h"

// アップデートが完了しました
const char TEXT_UPDATE_COMPLETED[] =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\x82\xaa\x8a\xae\x97\xb9\x82\xb5\x82\xdc\x82\xb5\x82"
    "\xbd";

// アップデートプログラムが破損している可能性があります
const char TEXT_PACKAGE_BROKEN[] =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\x83\x76\x83\x8d\x83\x4f\x83\x89\x83\x80\x82\xaa"
    "\x94\x6a\x91\xb9\x82\xb5\x82\xc4\x82\xa2\x82\xe9\x89\xc2\x94\x5c\x90\xab\x82\xaa\x82\xa0\x82\xe8"
    "\x82\xdc\x82\xb7";

// 何らかの要因によりアップデートが行えません
const char TEXT_CANNOT_UPDATE[] =
    "\x89\xbd\x82\xe7\x82\xa9\x82\xcc\x97\x76\x88\xf6\x82\xc9\x82\xe6\x82\xe8\x83\x41\x83\x62\x83\x76"
    "\x83\x66\x81\x5b\x83\x67\x82\xaa\x8d\x73\x82\xa6\x82\xdc\x82\xb9\x82\xf1";

// アンインストレーションファイルの更新に失敗しました
const char TEXT_UNINSTALL_LIST_FAILED[] =
    "\x83\x41\x83\x93\x83\x43\x83\x93\x83\x58\x83\x67\x83\x8c\x81\x5b\x83\x56\x83\x87\x83\x93\x83\x74"
    "\x83\x40\x83\x43\x83\x8b\x82\xcc\x8d\x58\x90\x56\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5"
    "\x82\xbd";

// ゲームがインストールされていないのでアップデートを行えません
const char TEXT_NOT_INSTALLED[] =
    "\x83\x51\x81\x5b\x83\x80\x82\xaa\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5b\x83\x8b\x82\xb3\x82\xea"
    "\x82\xc4\x82\xa2\x82\xc8\x82\xa2\x82\xcc\x82\xc5\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67"
    "\x82\xf0\x8d\x73\x82\xa6\x82\xdc\x82\xb9\x82\xf1";

// ゲーム、ランチャー、アンインストーラーのいずれかが実行中なのでアップデートを行えません
const char TEXT_GAME_RUNNING[] =
    "\x83\x51\x81\x5b\x83\x80\x81\x41\x83\x89\x83\x93\x83\x60\x83\x83\x81\x5b\x81\x41\x83\x41\x83\x93"
    "\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5b\x83\x89\x81\x5b\x82\xcc\x82\xa2\x82\xb8\x82\xea\x82\xa9"
    "\x82\xaa\x8e\xc0\x8d\x73\x92\x86\x82\xc8\x82\xcc\x82\xc5\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b"
    "\x83\x67\x82\xf0\x8d\x73\x82\xa6\x82\xdc\x82\xb9\x82\xf1";

// アップデートを行いますか？
const char TEXT_CONFIRM_UPDATE[] =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\x82\xf0\x8d\x73\x82\xa2\x82\xdc\x82\xb7\x82\xa9\x81"
    "\x48";

namespace {

// Both package faults read the same to the user: the updater itself is damaged.
const OutcomeMessage OUTCOME_MESSAGES[] = {
    {RESULT_OK, false, TEXT_UPDATE_COMPLETED},
    {UPDATE_E_BROKEN_PACKAGE, true, TEXT_PACKAGE_BROKEN},
    {UPDATE_E_TOO_MANY_ENTRIES, true, TEXT_PACKAGE_BROKEN},
    {UPDATE_E_CANNOT_WRITE, true, TEXT_CANNOT_UPDATE},
    {UPDATE_E_UNINSTALL_LIST, true, TEXT_UNINSTALL_LIST_FAILED},
    {RESULT_NOT_INSTALLED, true, TEXT_NOT_INSTALLED},
    {RESULT_GAME_RUNNING, true, TEXT_GAME_RUNNING},
};

// Room for the longest text (86 bytes): never more characters than bytes.
const int kWideCapacity = 128;

// MessageBoxA would read the code page 932 texts in the system's ANSI code
// page, which on a Windows of another language shows mojibake, so the boxes
// get UTF-16. Everything else stays ANSI on purpose: file names, the registry
// value and the mutex names are bytes that the game, its installer and its
// uninstaller (ANSI programs) rely on as the system reads them.
int ShowBox(const char* text, UINT style) {
  WCHAR wide_text[kWideCapacity];
  WCHAR wide_caption[kWideCapacity];
  if (MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, -1, wide_text, kWideCapacity) == 0 ||
      MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, PRODUCT_NAME, -1, wide_caption, kWideCapacity) == 0) {
    // A system without code page 932 still gets the box, as bytes.
    return MessageBoxA(nullptr, text, PRODUCT_NAME, style);
  }
  return MessageBoxW(nullptr, wide_text, wide_caption, style);
}

}  // namespace

int ShowInformation(const char* text) { return ShowBox(text, MB_ICONINFORMATION); }

int ShowWarning(const char* text) { return ShowBox(text, MB_ICONWARNING); }

int AskToUpdate() { return ShowBox(TEXT_CONFIRM_UPDATE, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2); }

const OutcomeMessage* FindOutcomeMessage(UpdateResult result) {
  for (const OutcomeMessage& message : OUTCOME_MESSAGES) {
    if (message.result == result) return &message;
  }
  return nullptr;
}

void ReportOutcome(UpdateResult result) {
  const OutcomeMessage* message = FindOutcomeMessage(result);
  if (!message) return;
  if (message->is_warning) {
    ShowWarning(message->text);
  } else {
    ShowInformation(message->text);
  }
}
