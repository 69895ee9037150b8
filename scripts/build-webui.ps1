# Builds the web client (webui/) into webui/dist, the folder the server embeds at build time.
# Skips the work when the client's sources have not changed since the last dist; npm ci runs
# only when the lock file changed since node_modules was installed.
$ErrorActionPreference = "Stop"
$root = Split-Path -Parent $PSScriptRoot
Set-Location (Join-Path $root "webui")

function Get-SourcesHash {
  $files = @("package.json", "package-lock.json", "tsconfig.json", "vite.config.ts", "index.html")
  $files += Get-ChildItem -Recurse -File -Path src, public, icons | ForEach-Object { Resolve-Path -Relative $_.FullName }
  $lines = $files | Sort-Object | ForEach-Object { (Get-FileHash -Algorithm SHA256 $_).Hash + "  " + $_ }
  $bytes = [System.Text.Encoding]::UTF8.GetBytes(($lines -join "`n"))
  $sha = [System.Security.Cryptography.SHA256]::Create()
  return ([System.BitConverter]::ToString($sha.ComputeHash($bytes)) -replace "-", "").ToLower()
}

$lockHash = (Get-FileHash -Algorithm SHA256 package-lock.json).Hash
$lockStamp = "node_modules/.wandeloom-lock"
if (-not (Test-Path node_modules) -or -not (Test-Path $lockStamp) -or (Get-Content $lockStamp) -ne $lockHash) {
  npm ci --no-audit --no-fund --loglevel=error
  if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
  Set-Content -Path $lockStamp -Value $lockHash
}

$stamp = ".dist-stamp"
$want = Get-SourcesHash
if ((Test-Path dist/index.html) -and (Test-Path $stamp) -and ((Get-Content $stamp) -eq $want)) {
  Write-Host "web client unchanged, keeping webui/dist"
  exit 0
}
Remove-Item -ErrorAction SilentlyContinue $stamp
npm run --silent build
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
Set-Content -Path $stamp -Value $want
