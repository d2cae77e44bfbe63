#pragma once
// The program's menu commands by what they do: the tree panel's popups and maintenance items,
// which the panel runs through CGpsDlg::SetCommand and OnCommand, and the main window's menus.
// A command keeps a fixed number only where it is stored: a main-window item that names its
// command in "commandId" may land in the saved command bars ("CommandBars").

enum class ECommand : int
{
    // The tree panel's commands, from AddRover to AppendRoverFile.
    // Vehicle groups.
    AddRover = 1,              // "Добавить ТС"
    GroupRun,                  // "Пробег за период"
    MoveFirmUp,                // "Переместить выше"
    MoveFirmDown,              // "Переместить ниже"
    DeleteFirm,                // "Удалить группу..."
    FirmProperties,            // "Свойства"
    // Vehicles and trackers.
    NewHistory,                // "Траектория движения..."
    RemoveRover,               // "Удалить из группы..."
    MoveRoverUp,               // "Переместить выше"
    MoveRoverDown,             // "Переместить ниже"
    ShowInGoogle,              // "Показать на карте Google"
    RoverProperties,           // "Свойства"
    CopyCoordinates,           // "Копировать координаты"
    // History queries and their segments.
    HistoryReport,             // "Отчет "
    HistoryToExcel,            // "Экспорт в Excel"
    AnimateHistory,            // "Анимация..."
    DeleteHistory,             // "Удалить"
    HistoryProperties,         // "Свойства"
    GeocodeSegment,            // "Геокодировать"
    // The general popup (no item) and its submenu "Дополнительно".
    NewFirm,                   // "Новая группа ТС"
    NewCtrlPtSet,              // "Новая группа КТ"
    NewPhoneSet,               // "Новая группа телефонов"
    NewAlarmSet,               // "Новая группа уведомлений"
    FindRover,                 // "Найти ТС ..."
    NewRouteSet,               // "Новая группа маршрутов"
    ShowAllRovers,             // "Показать все ТС"
    ShowActiveRovers,          // "Показать все активные ТС"
    ShowFuelRovers,            // "Показать все ТС с датчиками топлива"
    HideAllRovers,             // "Скрыть все ТС"
    SortFirms,                 // "Сортировка групп ТС"
    // Control-point sets, control points and areas.
    AddCtrlPt,                 // "Добавить точку..."
    AddCtrlArea,               // "Добавить область..."
    SortCtrlPts,               // "Упорядочить по алфавиту"
    MoveCtrlPtSetUp,           // "Переместить выше"
    MoveCtrlPtSetDown,         // "Переместить ниже"
    DeleteCtrlPtSet,           // "Удалить"
    CtrlPtSetProperties,       // "Свойства"
    CtrlPtReport,              // "Отчет..."
    DeleteCtrlPt,              // "Удалить"
    CtrlPtProperties,          // "Свойства"
    // Alarm sets, alarms and the alarm database.
    AddAreaAlarm,              // "Добавить уведомление о выходе из зоны"
    AddTemperatureAlarm,       // "Добавить уведомление о температуре"
    AddButtonAlarm,            // "Добавить уведомление о сигнале тревоги"
    DeleteAlarmSet,            // "Удалить"
    AlarmSetProperties,        // "Свойства" (no handler)
    DeleteAlarm,               // "Удалить"
    AlarmProperties,           // "Свойства"
    AlarmDbProperties,         // "Свойства" (no handler)
    // Tracker groups.
    AddPhone,                  // "Добавить ТП"
    MovePhoneSetUp,            // "Переместить выше" (no handler)
    MovePhoneSetDown,          // "Переместить ниже" (no handler)
    DeletePhoneSet,            // "Удалить группу..." (no handler)
    PhoneSetProperties,        // "Свойства" (no handler)
    // Route sets and routes.
    AddRoute,                  // "Добавить маршрут..."
    DeleteRouteSet,            // "Удалить" (no handler)
    ExportRoute,               // "Экспорт"
    DeleteRoute,               // "Удалить"
    RouteProperties,           // "Свойства"
    // Maintenance, offered from debug level 2.
    DumpRoverFile,             // "Dump rover file content"
    CureRoverFile,             // "Cure rover file"
    DumpRoverFuel,             // "Dump rover fuel"
    CheckAllRovers,            // "Check all rover files"
    RecalcGeoMapping,          // "Recalc GEO mapping"
    FindTrajBreaks,            // "Find trajectory breaks"
    ParseXml,                  // "Parse XML file"
    CompareRoverFiles,         // "Compare rover files"
    AppendRoverFile,           // "Append local rover file"
    // The main window's themes ("Оформление").
    ThemeDefault,              // "По умолчанию"
    ThemeOffice2000,           // "MS Office 2000"
    ThemeOfficeXp,             // "MS Office XP"
    ThemeOffice2003,           // "MS Office 2003"
    ThemeVisualStudio2008,     // "MS Visul Studio 2008"

    // The main window's items with a "commandId": their numbers are stored.
    Settings = 32777,          // "Настройки ..."
    FilePrint = 57607,         // "Печать..."
    FilePrintDirect = 57608,   // "Быстрая печать"
    FilePrintPreview = 57609,  // "Предварительный просмотр"
    AppAbout = 57664,          // "О программе"
};
