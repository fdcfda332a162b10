# Most of a compile here is spent reading Qt's headers, so they are precompiled: once for
# the targets of Qt Core and once for those that link Qt Widgets, and every target of the
# tree takes the one that fits it (REUSE_FROM), rather than building one per target.
# QtTest's headers stay out: what they declare depends on the QT_*_LIB macros of the target.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them, which shows a missing #include.

set(NERIT_PCH_CORE
    <QByteArray> <QCoreApplication> <QDateTime> <QDeadlineTimer> <QDir> <QElapsedTimer>
    <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QObject>
    <QProcess> <QRegularExpression> <QSet> <QSocketNotifier> <QString> <QStringList>
    <QTemporaryDir> <QTimer> <optional> <string> <vector>)
set(NERIT_PCH_WIDGETS ${NERIT_PCH_CORE}
    <QAccessible> <QApplication> <QDialog> <QLabel> <QLineEdit> <QMessageBox>
    <QPlainTextEdit> <QPushButton> <QToolButton> <QWidget>)

# Which of Qt Widgets and Qt Core TARGET links, directly or through the libraries it
# links: "widgets", "core" or empty.
function(nerit_qt_linked target out)
    set(found)
    set(pending ${target})
    set(seen)
    while(pending)
        list(POP_FRONT pending current)
        if(current IN_LIST seen OR NOT TARGET ${current})
            continue()
        endif()
        list(APPEND seen ${current})
        if(current STREQUAL "Qt6::Widgets")
            set(${out} widgets PARENT_SCOPE)
            return()
        elseif(current STREQUAL "Qt6::Core")
            set(found core)
        endif()
        get_target_property(imported ${current} IMPORTED)
        if(imported)
            continue()
        endif()
        get_target_property(direct ${current} LINK_LIBRARIES)
        get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
        foreach(library IN LISTS direct interface)
            if(library AND NOT library MATCHES "^\\$<")
                list(APPEND pending ${library})
            endif()
        endforeach()
    endwhile()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

function(nerit_targets_below directory out)
    get_directory_property(targets DIRECTORY ${directory} BUILDSYSTEM_TARGETS)
    get_directory_property(subdirectories DIRECTORY ${directory} SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        nerit_targets_below(${subdirectory} below)
        list(APPEND targets ${below})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Call once, after every target is defined.
function(nerit_precompile_qt_headers)
    if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
        return()
    endif()
    set(source ${PROJECT_BINARY_DIR}/nerit_pch.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "")
    add_library(nerit_pch_core OBJECT ${source})
    set_target_properties(nerit_pch_core PROPERTIES AUTOMOC OFF)
    target_link_libraries(nerit_pch_core PRIVATE Qt6::Core)
    target_precompile_headers(nerit_pch_core PRIVATE ${NERIT_PCH_CORE})
    set(donors nerit_pch_core)
    if(TARGET Qt6::Widgets)
        add_library(nerit_pch_widgets OBJECT ${source})
        set_target_properties(nerit_pch_widgets PROPERTIES AUTOMOC OFF)
        target_link_libraries(nerit_pch_widgets PRIVATE Qt6::Widgets)
        target_precompile_headers(nerit_pch_widgets PRIVATE ${NERIT_PCH_WIDGETS})
        list(APPEND donors nerit_pch_widgets)
    endif()

    nerit_targets_below(${PROJECT_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(target IN_LIST donors OR NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
            continue()
        endif()
        nerit_qt_linked(${target} qt)
        if(qt)
            target_precompile_headers(${target} REUSE_FROM nerit_pch_${qt})
        endif()
    endforeach()
endfunction()
