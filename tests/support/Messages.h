#pragma once

#include <QString>

namespace quillfen::testing {

// The program's own texts that the tests expect, as the user reads them.
inline const QString kFileMissing = QStringLiteral("Файл не существует");
inline const QString kLoadFailed = QStringLiteral("Ошибка загрузки Файла");
inline const QString kPlayFailed = QStringLiteral("Ошибка воспроизведения файла");
inline const QString kWrongEngineVersion = QStringLiteral("Не корректная версия аудиодвижка");
inline const QString kAudioInitFailed = QStringLiteral("Ошибка инициализация аудио");

}  // namespace quillfen::testing
