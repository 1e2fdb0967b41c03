@echo off
rem The sample kestro's setup on Windows: the same steps as setup.sh.
rem DEMO_STEP_SECONDS=0 leaves out the pause of each step.
set GAME=
:args
if "%~1"=="" goto run
if /i "%~1"=="-GameDir" (set "GAME=%~2" & shift)
shift
goto args
:run
if not exist "..\relay-toolkit\toolkit.txt" (echo Setup stopped: the relay toolkit is missing next to the build folder.& exit /b 3)
if not exist "%GAME%\RELAY.EXE" (echo Setup stopped: %GAME% does not hold RELAY.EXE.& exit /b 4)
set N=0
for %%s in ("Checking the game files" "Reading the game data" "Recompiling the engine" "Recompiling the levels" "Linking" "Writing the launcher") do (
  set /a N+=1
  call echo [%%N%%/6] %%~s
  if not "%DEMO_STEP_SECONDS%"=="0" ping -n 2 127.0.0.1 >nul
)
> "Skyward Relay (kestro).cmd" echo @echo Skyward Relay started from %GAME%^>^> played.txt
echo Done.
