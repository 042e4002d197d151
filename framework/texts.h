// Every text that the module hands out, as code page 932 bytes. The UTF-8
// form of each stands in the comment beside it; a test checks that the bytes
// are the code page 932 encoding of that text.
#pragma once

namespace velune::texts {

// The default name of a filter that sets none.
inline constexpr char kFilterBaseName[] = "Filter Name|\x83t\x83" "B\x83\x8b\x83^\x82\xcc\x96\xbc\x91O";  // Filter Name|フィルタの名前
// The default category.
inline constexpr char kFilterBaseKind[] = "Filter Kind|\x83t\x83" "B\x83\x8b\x83^\x82\xcc\x8e\xed\x97\xde";  // Filter Kind|フィルタの種類
// The category of both filters.
inline constexpr char kCameraKind[] = "Camera|\x8e" "B\x89" "e\x8c\xf8\x89\xca";  // Camera|撮影効果
inline constexpr char kFlareName[] = "Flare...|\x93\xa7\x89\xdf\x8c\xf5...";  // Flare...|透過光...
inline constexpr char kTwincleName[] = "Twincle...|\x8c\xf5\x8f\xf0...";  // Twincle...|光条...
// Pattern list items, in the order they are added.
inline constexpr char kPatternCross[] = "\x83N\x83\x8d\x83X";  // クロス
inline constexpr char kPatternDiagonalCross[] = "\x8e\xce\x82\xdf\x83N\x83\x8d\x83X";  // 斜めクロス
inline constexpr char kPatternSnowCross[] = "\x83X\x83m\x81[\x83N\x83\x8d\x83X";  // スノークロス
inline constexpr char kPatternSunnyCross[] = "\x83T\x83j\x81[\x83N\x83\x8d\x83X";  // サニークロス

// The notices: the one the registry starts with and the one registration puts
// in its place. Only the latter ever reaches the host.
inline constexpr char kDefaultNotice[] = "Velune light filters: registry not yet populated. (c) 2026 Velune";
inline constexpr char kModuleNotice[] = "Velune light filters, Flare and Twincle. (c) 2026 Velune";

}  // namespace velune::texts
