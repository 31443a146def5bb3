# What the Windows build of the unit tests leaves out, and why. Each entry is
# Linux behaviour the test pins down (modes, symbolic links, fork, the XDG
# folders, the desktop keyring); the Windows backends have tests of their own
# beside them (*_win_test.cpp).

# Sources that use POSIX calls directly, as "<module>/<file>".
set(RILLO_WINDOWS_SKIP_SOURCES
    platform/keyprotect_test.cpp # XDG_DATA_HOME, modes, the keyring: keyprotect_win_test.cpp
    platform/appdir_test.cpp     # the XDG rule: paths_win_test.cpp
    platform/http_test.cpp       # the provider server: POSIX sockets, OpenSSL
    config/store_test.cpp        # fork, rlimit, symlink, XDG_DATA_HOME
    history/store_test.cpp       # mkdir with a mode
    workspace/store_test.cpp     # symlink
    httpclient/client_test.cpp)  # the provider server: POSIX sockets, OpenSSL

# Sources only the Windows build has, by module.
set(RILLO_WINDOWS_EXTRA_SOURCES_platform fs_win_test.cpp keyprotect_win_test.cpp
                                         paths_win_test.cpp)

# Tests (gtest patterns) that check Linux modes, links or processes, by module.
set(RILLO_WINDOWS_SKIP_TESTS_platform
    Files.AtomicWriteKeepsAnExistingModeAndLeavesNoTemporaryFile
    Files.TempFileNamesUseDecimalDigits
    Files.CreateFileIfMissingLeavesWhatIsThere)

# Not yet passing under Wine, by module; each group says why: modes, links,
# rlimit children and the missing transliteration rules.
set(RILLO_WINDOWS_SKIP_TESTS_config
    # modes (Windows keeps only read-only); rlimit children; links; transliteration
    LegacyLayouts.TakenOverFilesAreOwnerOnly
    Registry.FailedWriteOnDeleteKeepsTheFingerprint
    Registry.FingerprintLinksAreRefused
    Registry.NamesWithoutASCIILettersGetReadableIdsOfTheirOwn
    Registry.SavingAFingerprintByNameFindsThatNameOnly)
set(RILLO_WINDOWS_SKIP_TESTS_personality
    # Linux modes, rlimit children, a folder left unreadable; transliteration
    Fingerprints.FailedWriteKeepsThePreviousText
    Fingerprints.UnreadableLegacyFileFailsAndStays
    Fingerprints.WriteKeepsRawBytesAndModes
    Fingerprints.WriteWhereThePersonasFolderIsAFileFails
    PersonaName.NamesWithoutASCIILettersAreTransliterated)
set(RILLO_WINDOWS_SKIP_TESTS_mcpinstall
    # symbolic links (Wine has none), POSIX shell commands, modes
    ClientsTest.AFailingCommandIsAnErrorWithItsOutput
    ClientsTest.CommandArgumentsOfEachClient
    ClientsTest.RefusesALinkToNothing
    ClientsTest.UsesTheClientsOwnCommandWhenInstalled
    ClientsTest.WritesThroughALinkAndKeepsTheLink
    Files/FileCaseTest.*
    ResolveBinaryPathTest.ALinkThatLeadsNowhereIsASymlinkError
    ResolveBinaryPathTest.LooksBesideTheLinkTargetNotBesideTheLink
    ResolveBinaryPathTest.NothingFoundNamesTheResolvedExecutableAndTheBuildCommand)

function(rillo_windows_test_sources name var)
  set(kept)
  foreach(source IN LISTS ${var})
    if(NOT "${name}/${source}" IN_LIST RILLO_WINDOWS_SKIP_SOURCES)
      list(APPEND kept ${source})
    endif()
  endforeach()
  list(APPEND kept ${RILLO_WINDOWS_EXTRA_SOURCES_${name}})
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

function(rillo_windows_test_filter name var)
  set(${var} "" PARENT_SCOPE)
  if(DEFINED RILLO_WINDOWS_SKIP_TESTS_${name})
    list(JOIN RILLO_WINDOWS_SKIP_TESTS_${name} ":" excluded)
    set(${var} TEST_FILTER "-${excluded}" PARENT_SCOPE)
  endif()
endfunction()
